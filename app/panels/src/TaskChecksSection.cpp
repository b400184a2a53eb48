#include "panels/TaskChecksSection.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelView.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabel.hpp"
#include "planning/PlanReconciliation.hpp"
#include "state/TaskPipelineController.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {

TaskChecksSection::TaskChecksSection(PanelView& view, QWidget* parent)
    : QWidget(parent),
      m_view(view),
      m_pending(PanelWidgets::countRow("Pending", this)),
      m_checkHolder(new QWidget(this)),
      m_checkGrid(new AdaptiveGridLayout(220, std::nullopt, 8, 6)),
      m_checks(
          *m_checkGrid, *this, [this] { showChecks(m_view.viewModel().state().planReconciliation); },
          RowPace::panelCards()),
      m_proposalLayout(new QVBoxLayout()),
      m_proposals(
          *m_proposalLayout, *this, [this] { showProposals(m_view.viewModel().state().taskUpdateProposals); },
          RowPace::panelCards()) {
    m_pending->setObjectName(QStringLiteral("pending"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout();
    auto* title = PanelWidgets::fixedText("Checks & Update Inbox", TextStyle::subheadline, this);
    PanelWidgets::setWeight(*title, QFont::DemiBold);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_pending);
    layout->addLayout(header);
    m_checkHolder->setLayout(m_checkGrid);
    layout->addWidget(m_checkHolder);
    m_proposalLayout->setSpacing(8);
    layout->addLayout(m_proposalLayout);
}

std::vector<const TaskUpdateProposal*> TaskChecksSection::pendingProposals(
    const std::vector<TaskUpdateProposal>& proposals) {
    std::vector<const TaskUpdateProposal*> pending;
    for (const auto& proposal : proposals) {
        if (proposal.state == TaskUpdateProposalState::pending) pending.push_back(&proposal);
    }
    return pending;
}

void TaskChecksSection::showChecks(const std::optional<PlanReconciliation>& reconciliation) {
    m_checkHolder->setVisible(reconciliation.has_value());
    static const std::vector<TaskCheckResult> none;
    m_checks.show(
        reconciliation ? reconciliation->checks : none, [](const TaskCheckResult& check) { return check.id.text(); },
        [this](const TaskCheckResult&) {
            auto* row = new QWidget(m_checkHolder);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* category = new SymbolLabel("checkmark.circle", 1, TextStyle::body, row);
            category->setObjectName(QStringLiteral("category"));
            auto* status = PanelWidgets::fixedText(std::string(), TextStyle::caption, row);
            status->setObjectName(QStringLiteral("status"));
            WorkbenchStyle::setForeground(*status, Tint::secondary);
            layout->addWidget(category, 1);
            layout->addWidget(status);
            return row;
        },
        [](QWidget& row, const TaskCheckResult& check) {
            const bool passed = check.status == RunAssertionStatus::passed;
            auto* category = row.findChild<SymbolLabel*>(QStringLiteral("category"));
            category->setSymbol(passed ? "checkmark.circle" : "exclamationmark.triangle");
            category->setText(std::string(enumName(check.definition.category)), TextMode::translated);
            category->setTint(passed ? Tint::green : Tint::orange);
            row.findChild<WorkbenchText*>(QStringLiteral("status"))->setSource(std::string(enumName(check.status)));
        });
}

void TaskChecksSection::showProposals(const std::vector<TaskUpdateProposal>& proposals) {
    auto pending = pendingProposals(proposals);
    m_pending->setValue(PanelText::integer(static_cast<std::int64_t>(pending.size())));
    if (pending.size() > shownProposals) pending.resize(shownProposals);
    m_proposals.show(
        pending, [](const TaskUpdateProposal* proposal) { return proposal->id.text(); },
        [this](const TaskUpdateProposal* proposal) {
            auto* card = new PanelCard(8, 7, 6, this);
            card->setWash(Tint::orange, 0.08);
            auto* reasons = PanelWidgets::lines(0, TextStyle::body, card);
            reasons->setObjectName(QStringLiteral("reasons"));
            PanelWidgets::setWeight(*reasons, QFont::Medium);
            auto* counts = PanelWidgets::lines(0, TextStyle::caption, card);
            counts->setObjectName(QStringLiteral("counts"));
            WorkbenchStyle::setForeground(*counts, Tint::secondary);
            // What the user must change first, when approving would only propose this update again.
            auto* remedy = PanelWidgets::lines(0, TextStyle::caption, card);
            remedy->setObjectName(QStringLiteral("remedy"));
            WorkbenchStyle::setForeground(*remedy, Tint::orange);
            card->contentLayout()->addWidget(reasons);
            card->contentLayout()->addWidget(counts);
            card->contentLayout()->addWidget(remedy);
            auto* buttons = new QHBoxLayout();
            auto& pipeline = m_view.viewModel().pipeline();
            auto* reject = new WorkbenchButton(
                "Reject", [&pipeline, id = proposal->id] { pipeline.rejectTaskUpdateProposal(id); }, card);
            reject->setObjectName(QStringLiteral("rejectProposal"));
            auto* approve = new WorkbenchButton(
                "Approve Revision", [&pipeline, id = proposal->id] { pipeline.approveTaskUpdateProposal(id); }, card);
            approve->setObjectName(QStringLiteral("approveProposal"));
            approve->setDefault(true);
            buttons->addWidget(reject);
            buttons->addWidget(approve);
            buttons->addStretch(1);
            card->contentLayout()->addLayout(buttons);
            return card;
        },
        [this](PanelCard& card, const TaskUpdateProposal* proposal) {
            card.findChild<ElidingLabel*>(QStringLiteral("reasons"))
                ->setSource(PanelText::joined(proposal->reasonCodes), TextMode::verbatim);
            card.findChild<ElidingLabel*>(QStringLiteral("counts"))
                ->setFullText(
                    QString::fromStdString(PanelText::integer(static_cast<std::int64_t>(proposal->operations.size()))) +
                    m_view.translated(" change(s) · ") +
                    QString::fromStdString(
                        PanelText::integer(static_cast<std::int64_t>(proposal->requiredVerification.size()))) +
                    m_view.translated(" added verification gate(s)"));
            const auto remedy = m_view.viewModel().pipeline().updateProposalRemedy(proposal->id);
            auto* shown = card.findChild<ElidingLabel*>(QStringLiteral("remedy"));
            shown->setVisible(remedy.has_value());
            if (remedy) shown->setSource(*remedy);
            card.findChild<WorkbenchButton*>(QStringLiteral("approveProposal"))->setEnabled(!remedy);
        });
}

}  // namespace tolvarine
