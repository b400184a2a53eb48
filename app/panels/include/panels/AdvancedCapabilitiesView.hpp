// The advanced capabilities panel, the governance dashboard of the current task: the capability board, the
// agent surfaces' counters, the evidence of the current execution run, the current structured trace with its
// retention warning, the project policy with its last decision, the assembled prompt and the harness report.
// Its two exports make their text off the GUI thread and write it atomically where the user chose.
#pragma once

#include "panels/PanelView.hpp"
#include "panels/SlicedRows.hpp"

#include <string_view>

namespace tolvarine {

class AdaptiveGridLayout;
class ElidingLabel;
class PanelCard;
class SectionPanel;
class StatusRow;
class SymbolLabel;
class SymbolLabelList;
class WorkbenchButton;
class WorkbenchDialogs;

class AdvancedCapabilitiesView : public PanelView {
    Q_OBJECT

public:
    static constexpr std::size_t shownEvents = 12;
    static constexpr std::size_t shownSpans = 12;
    static constexpr std::int64_t traceRetentionLimit = 500;
    static constexpr std::int64_t traceRetentionWarning = 450;
    static constexpr std::string_view runEvidenceFileName = "Tolvarine-run-evidence.jsonl";
    static constexpr std::string_view traceFileName = "Tolvarine-structured-traces.jsonl";
    static constexpr std::string_view runEvidenceExported = "Exported privacy-safe run evidence JSONL";
    static constexpr std::string_view tracesExported = "Exported privacy-safe structured trace JSONL";

    AdvancedCapabilitiesView(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, QWidget* parent = nullptr);

    /// Exports the current run's privacy-safe evidence as JSON lines to a file the user chooses. Without a run,
    /// only "No execution run is available for export." on the status line; a cancelled dialog changes nothing.
    void exportSafeExecutionJSONL();
    /// Exports every structured trace the store holds the same way.
    void exportSafeTraceJSONL();

    SectionPanel* frame() const { return m_frame; }
    StatusRow* row(std::string_view label) const;
    std::vector<PanelCard*> capabilityCards() const { return m_capabilities.rows(); }
    QWidget* runSection() const { return m_runSection; }
    QWidget* traceSection() const { return m_traceSection; }
    WorkbenchButton* button(std::string_view source) const;
    std::vector<QWidget*> eventRows() const { return m_events.rows(); }
    std::vector<QWidget*> spanRows() const { return m_spans.rows(); }
    SymbolLabelList* assertions() const { return m_assertions; }
    SymbolLabel* retentionWarning() const { return m_retentionWarning; }
    /// The trace's "State" (`row("State")` is the run's).
    StatusRow* traceState() const { return m_traceState; }
    ElidingLabel* decisionLine() const { return m_decision; }
    ElidingLabel* ruleLine() const { return m_rules; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    /// Asks where to save `text` (as `fileName`), writes it there atomically on a worker, then says
    /// `success` or the write's error on the status line.
    void saveExport(std::string text, std::string_view fileName, std::string_view success);
    StatusRow* addRow(AdaptiveGridLayout& grid, QWidget* parent, const char* label, TextMode mode);
    WorkbenchButton* addButton(const char* source, const char* symbol, QWidget* parent, std::function<void()> action);
    void showRun();
    void showTrace();
    /// The capability cards, the run's events and the trace's spans, each list also by itself when its later
    /// slices come.
    void showCapabilities();
    void showEvents();
    void showSpans();
    void showPolicy();

    WorkbenchDialogs& m_dialogs;
    SectionPanel* m_frame;
    AdaptiveGridLayout* m_capabilityGrid;
    SlicedRows<PanelCard, AdaptiveGridLayout> m_capabilities;
    std::vector<StatusRow*> m_rows;
    std::vector<WorkbenchButton*> m_buttons;
    StatusRow* m_diffReview;
    QWidget* m_runSection;
    QVBoxLayout* m_eventLayout;
    SlicedRows<QWidget> m_events;
    SymbolLabelList* m_assertions;
    QWidget* m_traceSection;
    StatusRow* m_traceState;
    SymbolLabel* m_retentionWarning;
    ElidingLabel* m_promptFingerprint;
    QVBoxLayout* m_spanLayout;
    SlicedRows<QWidget> m_spans;
    ElidingLabel* m_decision;
    ElidingLabel* m_rules;
    StatusRow* m_promptAssembly;
    StatusRow* m_harness;
};

}  // namespace tolvarine
