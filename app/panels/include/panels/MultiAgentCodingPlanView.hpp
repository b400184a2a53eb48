// The coding plan of the current task: its strategy, parallelism and worktree advice, the role-owned slices,
// the integration checklist and warnings, and once the slices ran, every slice's outcome with its wave and
// duration and a summary of the run. It only shows.
#pragma once

#include "panels/PanelView.hpp"
#include "panels/SlicedRows.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

class AdaptiveGridLayout;
class ElidingLabel;
class PanelCard;
class SectionPanel;
class StatusRow;
class SymbolLabelList;
class WorkbenchText;

class MultiAgentCodingPlanView : public PanelView {
    Q_OBJECT

public:
    static constexpr std::size_t shownOwnedPaths = 4;

    explicit MultiAgentCodingPlanView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// "999 ms" up to 999 (zero and negative numbers too), "1.0 s" from 1000 on, whatever the locale.
    static std::string durationLabel(std::int64_t milliseconds);

    SectionPanel* frame() const { return m_frame; }
    ElidingLabel* hint() const { return m_hint; }
    QWidget* content() const { return m_content; }
    StatusRow* row(std::string_view label) const;
    QWidget* executionRow() const { return m_executionRow; }
    QWidget* summaryRow() const { return m_summaryRow; }
    std::vector<PanelCard*> sliceCards() const { return m_slices.rows(); }
    std::vector<PanelCard*> resultCards() const { return m_results.rows(); }
    WorkbenchText* integrationTitle() const { return m_integrationTitle; }
    SymbolLabelList* integration() const { return m_integration; }
    SymbolLabelList* warnings() const { return m_warnings; }
    WorkbenchText* resultsTitle() const { return m_resultsTitle; }
    SymbolLabelList* dependencyIssues() const { return m_dependencyIssues; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    QWidget* statusRows(std::initializer_list<std::pair<const char*, TextMode>> rows);
    /// The slice and result cards, each list also by itself when its later slices come.
    void showSlices();
    void showResults();

    SectionPanel* m_frame;
    ElidingLabel* m_hint;
    QWidget* m_content;
    std::vector<StatusRow*> m_rows;
    QWidget* m_planRow;
    QWidget* m_executionRow;
    AdaptiveGridLayout* m_sliceGrid;
    SlicedRows<PanelCard, AdaptiveGridLayout> m_slices;
    WorkbenchText* m_integrationTitle;
    SymbolLabelList* m_integration;
    SymbolLabelList* m_warnings;
    WorkbenchText* m_resultsTitle;
    AdaptiveGridLayout* m_resultGrid;
    SlicedRows<PanelCard, AdaptiveGridLayout> m_results;
    QWidget* m_summaryRow;
    SymbolLabelList* m_dependencyIssues;
};

}  // namespace tolvarine
