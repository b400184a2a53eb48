// The governed-documentation check of the selected project: a notice that every required document is
// present, or one red "path: message" line per finding, in the order the check found them, verbatim.
#pragma once

#include "panels/PanelView.hpp"

namespace tolvarine {

class SectionPanel;
class SymbolLabelList;
class WorkbenchLabel;

class DocsChecklistView : public PanelView {
    Q_OBJECT

public:
    explicit DocsChecklistView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    SectionPanel* frame() const { return m_frame; }
    WorkbenchLabel* notice() const { return m_notice; }
    SymbolLabelList* issues() const { return m_issues; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    SectionPanel* m_frame;
    WorkbenchLabel* m_notice;
    SymbolLabelList* m_issues;
};

}  // namespace tolvarine
