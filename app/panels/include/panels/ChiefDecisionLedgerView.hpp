// The chief's decision ledger of the current task: the counts that need the user's eye, every decision as a
// card, the approval gates and the residual risks. It only shows.
#pragma once

#include "panels/PanelView.hpp"
#include "panels/SlicedRows.hpp"

namespace tolvarine {

class AdaptiveGridLayout;
class ElidingLabel;
class PanelCard;
class SectionPanel;
class StatusRow;
class SymbolLabel;
class SymbolLabelList;
class WorkbenchText;

class ChiefDecisionLedgerView : public PanelView {
    Q_OBJECT

public:
    static constexpr std::size_t shownRisks = 6;
    static constexpr std::size_t shownEvidenceTitles = 3;

    explicit ChiefDecisionLedgerView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    SectionPanel* frame() const { return m_frame; }
    ElidingLabel* hint() const { return m_hint; }
    QWidget* content() const { return m_content; }
    StatusRow* count(std::string_view label) const;
    std::vector<PanelCard*> decisionCards() const { return m_decisions.rows(); }
    std::vector<QWidget*> gateRows() const { return m_gates.rows(); }
    WorkbenchText* risksHeading() const { return m_risksHeading; }
    SymbolLabelList* risks() const { return m_risks; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    /// The decision cards and the gate rows, each list also by itself when its later slices come.
    void showDecisions();
    void showGates();

    SectionPanel* m_frame;
    ElidingLabel* m_hint;
    QWidget* m_content;
    std::vector<StatusRow*> m_counts;
    AdaptiveGridLayout* m_decisionGrid;
    SlicedRows<PanelCard, AdaptiveGridLayout> m_decisions;
    QVBoxLayout* m_gateLayout;
    SlicedRows<QWidget> m_gates;
    WorkbenchText* m_risksHeading;
    SymbolLabelList* m_risks;
};

}  // namespace tolvarine
