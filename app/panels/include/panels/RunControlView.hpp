// The run control panel: where the current task stands (its phase, the evidence milestones complete, the
// attention queue), the one recommended next step with "Do Next", and the six-lens delivery evaluation, each
// lens rated by its evidence. The hub derives both from its state; the panel shows them as they are.
#pragma once

#include "interface/WorkbenchStyle.hpp"
#include "oversight/DeliveryEvaluationReport.hpp"
#include "oversight/RunControlSnapshot.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/PanelView.hpp"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QProgressBar;
class QVBoxLayout;

namespace tolvarine {

class AdaptiveGridLayout;
class ElidingLabel;
class StatusRow;
class SymbolImage;
class SymbolLabel;
class WorkbenchButton;
class WorkbenchText;

/// Holds the widgets of a keyed row (a lens card or an attention row) so that updates reach them directly.
class RunControlRow;

class RunControlView final : public PanelView {
    Q_OBJECT

public:
    static constexpr std::size_t shownAttentionItems = 8;
    static constexpr int lensMinimumWidth = 245;

    /// Built in turns, the delivery evaluation comes a turn after the rest with its first lenses, the other lenses
    /// a few a turn after it, then the attention queue.
    explicit RunControlView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr, Build build = Build::whole);
    ~RunControlView() override;

    WorkbenchText* phase() const { return m_phase; }
    ElidingLabel* milestones() const { return m_milestones; }
    StatusRow* attentionRow() const { return m_attention; }
    StatusRow* criticalRow() const { return m_critical; }
    QProgressBar* progressBar() const { return m_progress; }
    ElidingLabel* actionTitle() const { return m_actionTitle; }
    ElidingLabel* actionDetail() const { return m_actionDetail; }
    WorkbenchButton* doNextButton() const { return m_doNext; }
    StatusRow* readyRow() const { return m_ready; }
    StatusRow* lensAttentionRow() const { return m_lensAttention; }
    const std::vector<RunControlRow*>& lensCards() const { return m_lenses; }
    std::vector<RunControlRow*> attentionRows() const { return m_attentionRows.rows(); }
    SymbolLabel* noBlockers() const { return m_noBlockers; }
    WorkbenchText* attentionTitle() const { return m_attentionTitle; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    void showSnapshot(const RunControlSnapshot& snapshot);
    void showEvaluation(const DeliveryEvaluationReport& report);
    /// The evaluation's title, counts and grid, with the cards of its first `lenses` lenses.
    void buildEvaluation(QVBoxLayout& content, std::size_t lenses);
    void buildQueue(QVBoxLayout& content);

    /// Six lens cards take about a turn with their layout: built in turns, so many a turn.
    static constexpr std::size_t lensesPerPart = 2;
    static constexpr std::size_t allLenses = std::numeric_limits<std::size_t>::max();

    std::optional<RunControlSnapshot> m_shownSnapshot;
    std::optional<DeliveryEvaluationReport> m_shownReport;
    WorkbenchText* m_phase;
    ElidingLabel* m_milestones;
    StatusRow* m_attention;
    StatusRow* m_critical;
    QProgressBar* m_progress;
    ElidingLabel* m_actionTitle;
    ElidingLabel* m_actionDetail;
    WorkbenchButton* m_doNext;
    StatusRow* m_ready = nullptr;
    StatusRow* m_lensAttention = nullptr;
    AdaptiveGridLayout* m_lensGrid;
    std::vector<DeliveryEvaluationDimension> m_lensDimensions;
    std::vector<RunControlRow*> m_lenses;
    /// How many lenses have cards: none until the evaluation is built, then all unless it is built in turns.
    std::size_t m_lensLimit = 0;
    SymbolLabel* m_noBlockers = nullptr;
    WorkbenchText* m_attentionTitle = nullptr;
    QVBoxLayout* m_attentionLayout;
    /// Another project's queue has none of the ids shown: its items take the rows already made, and the rows left
    /// over wait out of sight for the next switch back.
    KeyedRows<RunControlRow> m_attentionRows;
};

/// A lens card or an attention row: a symbol coloured by state or priority, a title with a word at the
/// trailing edge, and lines below.
class RunControlRow : public QWidget {
    Q_OBJECT

public:
    enum class Kind { lens, attention };

    RunControlRow(Kind kind, QWidget* parent = nullptr);

    SymbolImage* symbol() const { return m_symbol; }
    ElidingLabel* title() const { return m_title; }
    WorkbenchText* word() const { return m_word; }
    /// The lines under the title: a lens's purpose, summary, evidence, "Next action" and next action; an
    /// attention item's detail and evidence (the others stay hidden).
    ElidingLabel* purpose() const { return m_purpose; }
    ElidingLabel* summary() const { return m_summary; }
    ElidingLabel* detail() const { return m_detail; }
    ElidingLabel* evidence() const { return m_evidence; }
    WorkbenchText* nextActionTitle() const { return m_nextActionTitle; }
    ElidingLabel* nextAction() const { return m_nextAction; }

    void setSymbol(std::string_view symbol, Tint tint);

protected:
    void changeEvent(QEvent* event) override;

private:
    SymbolImage* m_symbol;
    ElidingLabel* m_title;
    WorkbenchText* m_word;
    ElidingLabel* m_purpose = nullptr;
    ElidingLabel* m_summary = nullptr;
    ElidingLabel* m_detail = nullptr;
    ElidingLabel* m_evidence;
    WorkbenchText* m_nextActionTitle = nullptr;
    ElidingLabel* m_nextAction = nullptr;
    std::string m_shownSymbol;
    std::optional<Tint> m_shownTint;
};

}  // namespace tolvarine
