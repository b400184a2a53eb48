/*
 * Shows the latest harness report, or a hint while there is none. The constructor builds both the
 * hint and the content once, inside the same frame, and refresh() switches between them and fills
 * the content from the report. The view registers for the report field alone, so everything it
 * displays has to come from that report.
 */
#include "panels/HarnessPanelView.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabelList.hpp"
#include "workflow/HarnessExecutionReport.hpp"

#include <QVBoxLayout>

namespace tolvarine {

// Apart from the card list, the widgets in the content area are created with m_content as parent,
// so hiding that one widget hides them together. m_cardList has to be created before m_cards,
// which is bound to it.
HarnessPanelView::HarnessPanelView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::harnessReport}, parent),
      m_frame(PanelWidgets::frame(*this, "Harness", "slider.horizontal.3")),
      m_hint(PanelWidgets::lines(0, TextStyle::body, m_frame)),
      m_content(new QWidget(m_frame)),
      m_commands(PanelWidgets::countRow("Commands", m_content)),
      m_skipped(PanelWidgets::countRow("Skipped", m_content)),
      m_skillPath(new ElidingLabel(2, ElidingLabel::Elision::middle, m_content)),
      m_cardList(new QVBoxLayout()),
      m_cards(*m_cardList),
      m_skippedChecks(new SymbolLabelList("minus.circle", 0, TextStyle::caption, Tint::secondary, 4, m_content)) {
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setSource("Run Harness to execute detected local task-contract, verification, and skill-checker scripts.");
    WorkbenchStyle::setForeground(*m_hint, Tint::secondary);
    m_commands->setObjectName(QStringLiteral("commands"));
    m_skipped->setObjectName(QStringLiteral("skipped"));
    m_skillPath->setObjectName(QStringLiteral("skillPath"));
    WorkbenchStyle::apply(*m_skillPath, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_skillPath, Tint::secondary);
    m_skippedChecks->setObjectName(QStringLiteral("skippedChecks"));
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_commands);
    layout->addWidget(m_skipped);
    layout->addWidget(m_skillPath);
    m_cardList->setContentsMargins(0, 0, 0, 0);
    m_cardList->setSpacing(8);
    layout->addLayout(m_cardList);
    layout->addWidget(m_skippedChecks);
    m_frame->contentLayout()->addWidget(m_hint);
    m_frame->contentLayout()->addWidget(m_content);
    // Comes last because refresh() uses the widgets set up above.
    refreshAll();
}

// Exactly one of hint and content is visible. Without a report it stops there: the content keeps
// its old values while hidden, and they are overwritten before use when a report arrives.
void HarnessPanelView::refresh(const WorkbenchFieldSet&) {
    const auto& report = value<WorkbenchField::harnessReport>();
    m_hint->setVisible(!report);
    m_content->setVisible(report.has_value());
    if (!report) return;
    m_commands->setValue(PanelText::integer(static_cast<std::int64_t>(report->commands.size())));
    m_skipped->setValue(PanelText::integer(static_cast<std::int64_t>(report->skippedChecks.size())));
    const auto& skillPath = report->manifest.skillPath;
    m_skillPath->setVisible(skillPath.has_value());
    // A report without a skill path clears the label as well as hiding it, so no path from an
    // earlier report remains.
    m_skillPath->setSource(skillPath.value_or(std::string()), TextMode::verbatim);
    // Cards are keyed by the command's id, with one function to create a card and another to fill
    // it, so the filling must set everything that depends on the command.
    m_cards.show(
        report->commands, [](const CommandEvidence& command) { return command.id.text(); },
        [this](const CommandEvidence&) { return new CommandEvidenceCard(summaryLines, m_content); },
        [](CommandEvidenceCard& card, const CommandEvidence& command) { card.show(command); });
    m_skippedChecks->showTexts(report->skippedChecks, TextMode::translated);
}

}  // namespace tolvarine
