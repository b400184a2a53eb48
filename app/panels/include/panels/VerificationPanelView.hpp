// The current task's verification report: the documentation, version, git and remote status lines, the
// residual risks, and one card per command that verification ran.
#pragma once

#include "panels/CommandEvidenceCard.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/PanelView.hpp"

namespace tolvarine {

class SectionPanel;
class StatusRow;
class SymbolLabelList;
class WorkbenchText;

class VerificationPanelView : public PanelView {
    Q_OBJECT

public:
    static constexpr int summaryLines = 8;

    explicit VerificationPanelView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    SectionPanel* frame() const { return m_frame; }
    StatusRow* row(std::string_view label) const;
    WorkbenchText* risksHeading() const { return m_risksHeading; }
    SymbolLabelList* risks() const { return m_risks; }
    WorkbenchText* commandsHeading() const { return m_commandsHeading; }
    std::vector<CommandEvidenceCard*> commandCards() const { return m_cards.rows(); }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    SectionPanel* m_frame;
    std::vector<StatusRow*> m_rows;
    WorkbenchText* m_risksHeading;
    SymbolLabelList* m_risks;
    WorkbenchText* m_commandsHeading;
    QVBoxLayout* m_cardList;
    KeyedRows<CommandEvidenceCard> m_cards;
};

}  // namespace tolvarine
