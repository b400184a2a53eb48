#include "panels/CommandEvidenceCard.hpp"

#include "interface/StatusRow.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"

#include <QBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {

CommandEvidenceCard::CommandEvidenceCard(int summaryLines, QWidget* parent)
    : PanelCard(10, 8, 4, parent),
      m_row(new StatusRow(std::string(), std::string(), this)),
      m_summary(PanelWidgets::lines(summaryLines, TextStyle::caption, this)) {
    m_row->setObjectName(QStringLiteral("command"));
    // A command line is the project's, not the interface's: it may be long, and it is never translated.
    m_row->label()->setWordWrap(true);
    // It takes the row's width, the exit code what it needs: wrapped only where the line is longer than that.
    if (auto* row = qobject_cast<QBoxLayout*>(m_row->layout())) row->setStretchFactor(m_row->label(), 1);
    m_summary->setObjectName(QStringLiteral("summary"));
    WorkbenchStyle::setForeground(*m_summary, Tint::secondary);
    contentLayout()->addWidget(m_row);
    contentLayout()->addWidget(m_summary);
}

std::string CommandEvidenceCard::exitCodeText(const std::optional<std::int32_t>& exitCode) {
    return exitCode ? PanelText::integer(*exitCode) : std::string("pending");
}

void CommandEvidenceCard::show(const CommandEvidence& evidence) {
    m_row->label()->setSource(evidence.command, TextMode::verbatim);
    m_row->value()->setSource(exitCodeText(evidence.exitCode),
                              evidence.exitCode ? TextMode::verbatim : TextMode::translated);
    m_summary->setVisible(!evidence.summary.empty());
    m_summary->setSource(evidence.summary, TextMode::verbatim);
}

}  // namespace tolvarine
