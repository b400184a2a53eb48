/*
 * Shows the current prompt assembly in a framed panel: a hint while there is none, otherwise the
 * evidence count, the fingerprint and the body text. The constructor builds the widgets for both
 * states and follows the promptAssembly field alone. refresh then switches between the states by
 * visibility and fills the rows, so it creates no widgets of its own.
 */
#include "panels/PromptAssemblyView.hpp"

#include "context/PromptAssembly.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"

#include <QVBoxLayout>

namespace tolvarine {

PromptAssemblyView::PromptAssemblyView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::promptAssembly}, parent),
      m_frame(PanelWidgets::frame(*this, "Prompt Assembly", "text.badge.checkmark")),
      m_hint(PanelWidgets::lines(0, TextStyle::body, m_frame)),
      m_content(new QWidget(m_frame)),
      m_evidence(PanelWidgets::countRow("Evidence", m_content)),
      m_fingerprint(PanelWidgets::countRow("Fingerprint", m_content)),
      m_body(PanelWidgets::lines(bodyLines, TextStyle::caption, m_content)) {
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setSource("Run Codex to assemble a context-grounded prompt from the current RAG pack.");
    WorkbenchStyle::setForeground(*m_hint, Tint::secondary);
    m_evidence->setObjectName(QStringLiteral("evidence"));
    m_fingerprint->setObjectName(QStringLiteral("fingerprint"));
    m_body->setObjectName(QStringLiteral("body"));
    WorkbenchStyle::setForeground(*m_body, Tint::secondary);
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_evidence);
    layout->addWidget(m_fingerprint);
    layout->addWidget(m_body);
    m_frame->contentLayout()->addWidget(m_hint);
    m_frame->contentLayout()->addWidget(m_content);
    // Comes last because refresh writes to the hint, the content widget and the three rows built
    // above.
    refreshAll();
}

void PromptAssemblyView::refresh(const WorkbenchFieldSet&) {
    const auto& assembly = value<WorkbenchField::promptAssembly>();
    m_hint->setVisible(!assembly);
    m_content->setVisible(assembly.has_value());
    // Without an assembly there is nothing to dereference. The rows keep their old text, which is
    // hidden together with m_content.
    if (!assembly) return;
    m_evidence->setValue(PanelText::integer(assembly->evidenceCount));
    m_fingerprint->setValue(PanelText::shortIdentifier(assembly->promptFingerprint, fingerprintLength));
    // Both conditions are needed: a record in the ready state whose prompt is empty gets the
    // explanatory sentence, like a record in another state, and not a blank body.
    if (assembly->persistenceState == PromptAssembly::PersistenceState::readyInCurrentProcess &&
        !assembly->assembledPrompt.empty()) {
        // The prompt as it was sent: never translated.
        m_body->setSource(assembly->assembledPrompt, TextMode::verbatim);
    } else {
        m_body->setSource(
            "The persisted record contains no request or assembled body. Re-enter the request and assemble again.");
    }
}

}  // namespace tolvarine
