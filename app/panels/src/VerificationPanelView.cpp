/*
 * Shows the verification report: four status rows, the residual risks, and one card for each
 * command. The constructor builds the fixed widgets once and fills them through a first refresh;
 * after that, refreshing only changes values, visibility and the cards. The view names the report
 * as its one field, so a refresh takes the whole report and ignores the set of changed fields.
 */
#include "panels/VerificationPanelView.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabelList.hpp"
#include "workflow/VerificationReport.hpp"

#include <QVBoxLayout>

namespace tolvarine {

VerificationPanelView::VerificationPanelView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::verificationReport}, parent),
      m_frame(PanelWidgets::frame(*this, "Verification", "checkmark.shield")),
      m_risksHeading(PanelWidgets::fixedText("Risks", TextStyle::subheadline, m_frame)),
      m_risks(new SymbolLabelList("exclamationmark.triangle", 0, TextStyle::callout, std::nullopt, 4, m_frame)),
      m_commandsHeading(PanelWidgets::fixedText("Commands", TextStyle::subheadline, m_frame)),
      m_cardList(new QVBoxLayout()),
      m_cards(*m_cardList) {
    auto* content = m_frame->contentLayout();
    content->setSpacing(8);
    // The order of these labels is a contract with `refresh`, which reaches the rows by index: 0
    // is Docs, 1 Version, 2 Git and 3 Remote. A label moved or inserted here needs the same change
    // there.
    for (const char* label : {"Docs", "Version", "Git", "Remote"}) {
        m_rows.push_back(PanelWidgets::statusRow(label, TextMode::translated, m_frame));
        content->addWidget(m_rows.back());
    }
    m_risksHeading->setObjectName(QStringLiteral("risksHeading"));
    m_risks->setObjectName(QStringLiteral("risks"));
    m_commandsHeading->setObjectName(QStringLiteral("commandsHeading"));
    PanelWidgets::setWeight(*m_risksHeading, QFont::Medium);
    PanelWidgets::setWeight(*m_commandsHeading, QFont::Medium);
    content->addWidget(m_risksHeading);
    content->addWidget(m_risks);
    content->addWidget(m_commandsHeading);
    m_cardList->setContentsMargins(0, 0, 0, 0);
    m_cardList->setSpacing(8);
    content->addLayout(m_cardList);
    // Comes last because a refresh indexes `m_rows`, which is empty until the loop above has run.
    refreshAll();
}

StatusRow* VerificationPanelView::row(std::string_view label) const {
    return PanelWidgets::rowLabelled(m_rows, label);
}

void VerificationPanelView::refresh(const WorkbenchFieldSet&) {
    const auto& report = value<WorkbenchField::verificationReport>();
    m_rows[0]->setValue(report.docsStatus);
    m_rows[1]->setValue(report.versionStatus);
    // A status word of the check's, or what git printed.
    m_rows[2]->value()->setSource(report.gitStatus, systemTextMode(report.gitStatus));
    m_rows[3]->setValue(report.remoteStatus);
    // Without risks the heading goes too, so no title stands over an empty list; the commands'
    // heading follows the same rule.
    m_risksHeading->setVisible(!report.residualRisks.empty());
    m_risks->showTexts(report.residualRisks, TextMode::translated);
    m_commandsHeading->setVisible(!report.commands.empty());
    // Cards are matched by command id, so the ids within one report need to differ.
    m_cards.show(
        report.commands, [](const CommandEvidence& command) { return command.id.text(); },
        [this](const CommandEvidence&) { return new CommandEvidenceCard(summaryLines, m_frame); },
        [](CommandEvidenceCard& card, const CommandEvidence& command) { card.show(command); });
}

}  // namespace tolvarine
