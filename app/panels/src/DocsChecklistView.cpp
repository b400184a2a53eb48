/*
 * Lists the view model's docs issues in red, or shows a notice when there are none. The
 * constructor registers docsIssues as the field the view depends on, and refresh() derives both
 * widgets from its current value, so no copy of the issues is kept here.
 */
#include "panels/DocsChecklistView.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabelList.hpp"
#include "workflow/DocsGovernanceIssue.hpp"

#include <QVBoxLayout>

namespace tolvarine {

DocsChecklistView::DocsChecklistView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::docsIssues}, parent),
      m_frame(PanelWidgets::frame(*this, "Docs Checklist", "doc.text.magnifyingglass")),
      m_notice(new WorkbenchLabel("Required governed docs are present", "checkmark.circle", m_frame)),
      m_issues(new SymbolLabelList("xmark.circle", 0, TextStyle::body, Tint::red, SectionPanel::spacing, m_frame)) {
    m_notice->setObjectName(QStringLiteral("notice"));
    m_issues->setObjectName(QStringLiteral("issues"));
    m_frame->contentLayout()->addWidget(m_notice);
    m_frame->contentLayout()->addWidget(m_issues);
    refreshAll();
}

// The set of changed fields is ignored because only one field is registered. An issue with path
// "a.md" and message "missing" becomes the line "a.md: missing".
void DocsChecklistView::refresh(const WorkbenchFieldSet&) {
    const auto& issues = value<WorkbenchField::docsIssues>();
    m_notice->setVisible(issues.empty());
    std::vector<std::string> lines;
    lines.reserve(issues.size());
    // Paths and messages come from the project's files and its checker: shown as they are.
    for (const auto& issue : issues) lines.push_back(issue.path + ": " + issue.message);
    m_issues->showTexts(lines, TextMode::verbatim);
}

}  // namespace tolvarine
