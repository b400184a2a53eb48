// The checks and update proposals section of the knowledge and plan panel: the check results of the latest
// plan reconciliation as pass or fail rows, and the first five pending plan update proposals, each with the
// buttons that reject it or approve it into a new active revision. A failed check, and a proposal, say why the
// check failed and what settles it; a proposal names the revision it is for. A proposal whose approval would
// change nothing, or only fail the same check again, says what to do instead, and its approve button is
// disabled.
#pragma once

#include "interface/WorkbenchStyle.hpp"
#include "panels/SlicedRows.hpp"

#include <QWidget>

#include <vector>

namespace tolvarine {

class AdaptiveGridLayout;
class ElidingLabel;
class PanelCard;
class PanelView;
class StatusRow;
struct FailedCheckReason;
struct PlanReconciliation;
struct TaskUpdateProposal;

class TaskChecksSection : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t shownProposals = 5;

    TaskChecksSection(PanelView& view, QWidget* parent);

    static std::vector<const TaskUpdateProposal*> pendingProposals(const std::vector<TaskUpdateProposal>& proposals);

    void showChecks(const std::optional<PlanReconciliation>& reconciliation);
    /// Also to be called when the plan, its models or its context changed: whether a proposal may be
    /// approved depends on them.
    void showProposals(const std::vector<TaskUpdateProposal>& proposals);

    StatusRow* pendingRow() const { return m_pending; }
    QWidget* checkGrid() const { return m_checkHolder; }
    std::vector<QWidget*> checkRows() const { return m_checks.rows(); }
    std::vector<PanelCard*> proposalCards() const { return m_proposals.rows(); }

private:
    /// A caption of as many lines as it needs, in `tint`, under `name`.
    static ElidingLabel* captionLines(const char* name, Tint tint, QWidget& parent);
    /// Why, with the tasks it names, on one line, and what settles it on the next, in the panel's language.
    QString reasonText(const FailedCheckReason& reason) const;

    PanelView& m_view;
    StatusRow* m_pending;
    QWidget* m_checkHolder;
    AdaptiveGridLayout* m_checkGrid;
    SlicedRows<QWidget, AdaptiveGridLayout> m_checks;
    QVBoxLayout* m_proposalLayout;
    SlicedRows<PanelCard> m_proposals;
};

}  // namespace tolvarine
