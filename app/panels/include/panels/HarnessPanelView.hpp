// The last harness run of the current task: how many commands ran and how many checks were skipped, the
// detected harness skill's path, one card per command, and the skipped checks.
#pragma once

#include "panels/CommandEvidenceCard.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/PanelView.hpp"

namespace tolvarine {

class ElidingLabel;
class SectionPanel;
class StatusRow;
class SymbolLabelList;

class HarnessPanelView : public PanelView {
    Q_OBJECT

public:
    static constexpr int summaryLines = 6;

    explicit HarnessPanelView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    SectionPanel* frame() const { return m_frame; }
    ElidingLabel* hint() const { return m_hint; }
    QWidget* content() const { return m_content; }
    StatusRow* commandsRow() const { return m_commands; }
    StatusRow* skippedRow() const { return m_skipped; }
    ElidingLabel* skillPath() const { return m_skillPath; }
    std::vector<CommandEvidenceCard*> commandCards() const { return m_cards.rows(); }
    SymbolLabelList* skippedChecks() const { return m_skippedChecks; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    SectionPanel* m_frame;
    ElidingLabel* m_hint;
    QWidget* m_content;
    StatusRow* m_commands;
    StatusRow* m_skipped;
    ElidingLabel* m_skillPath;
    QVBoxLayout* m_cardList;
    KeyedRows<CommandEvidenceCard> m_cards;
    SymbolLabelList* m_skippedChecks;
};

}  // namespace tolvarine
