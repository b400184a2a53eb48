/*
 * Shows the results of a plan's checks in a grid and the pending updates to the plan as cards that
 * can be approved or rejected. showChecks and showProposals take the data, give the row lists a
 * key, a builder and a filler for it, and leave the decisions to the pipeline controller. The row
 * lists also hold callbacks that run the same two methods again with the view model's current
 * state. Both kinds of row explain failed checks through reasonText, so the wording is the same in
 * both places.
 */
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
#include "state/FailedCheckReason.hpp"
#include "state/TaskPipelineController.hpp"

#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

namespace tolvarine {

// The row lists are given dereferenced layouts, so m_checkGrid and m_proposalLayout have to be
// declared before m_checks and m_proposals. The callbacks read the state when they run and do not
// keep an earlier argument, so a later call works with current data. The view is held by reference
// and has to outlive this section.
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
    // The grid was made without a parent and belongs to the holder from here on. The holder exists
    // so that showChecks can hide the whole grid with one call.
    m_checkHolder->setLayout(m_checkGrid);
    layout->addWidget(m_checkHolder);
    m_proposalLayout->setSpacing(8);
    layout->addLayout(m_proposalLayout);
}

// The result points into the vector passed in and copies nothing, so it is good only while that
// vector is neither changed nor destroyed. Order is kept: if the first and third of three
// proposals are pending, the result holds pointers to those two in that order.
std::vector<const TaskUpdateProposal*> TaskChecksSection::pendingProposals(
    const std::vector<TaskUpdateProposal>& proposals) {
    std::vector<const TaskUpdateProposal*> pending;
    for (const auto& proposal : proposals) {
        if (proposal.state == TaskUpdateProposalState::pending) pending.push_back(&proposal);
    }
    return pending;
}

// The label starts without text. Its name is how the filling functions find it again, so it must
// be the same in both places and different from the other names within one row or card.
ElidingLabel* TaskChecksSection::captionLines(const char* name, Tint tint, QWidget& parent) {
    auto* label = PanelWidgets::lines(0, TextStyle::caption, &parent);
    label->setObjectName(QString::fromLatin1(name));
    WorkbenchStyle::setForeground(*label, tint);
    return label;
}

// For tasks A and B the text is the translated cause, directly followed by "A, B", then a new line
// with the translated remedy. No space is added before the first title. Without tasks, the cause
// is followed by the line break at once.
QString TaskChecksSection::reasonText(const FailedCheckReason& reason) const {
    QString text = m_view.translated(reason.why);
    for (std::size_t index = 0; index < reason.tasks.size(); ++index) {
        // Titles are the plan's own words.
        if (index > 0) text += QStringLiteral(", ");
        text += QString::fromStdString(reason.tasks[index]);
    }
    return text + QLatin1Char('\n') + m_view.translated(reason.remedy);
}

void TaskChecksSection::showChecks(const std::optional<PlanReconciliation>& reconciliation) {
    m_checkHolder->setVisible(reconciliation.has_value());
    // A missing reconciliation is shown as an empty list, which clears the rows of an earlier plan
    // as well as hiding the grid. Being a named static object, the empty vector can be chosen by
    // reference, so neither branch copies the checks.
    static const std::vector<TaskCheckResult> none;
    m_checks.show(
        reconciliation ? reconciliation->checks : none, [](const TaskCheckResult& check) { return check.id.text(); },
        [this](const TaskCheckResult&) {
            auto* row = new QWidget(m_checkHolder);
            auto* column = new QVBoxLayout(row);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(2);
            auto* layout = new QHBoxLayout();
            auto* category = new SymbolLabel("checkmark.circle", 1, TextStyle::body, row);
            category->setObjectName(QStringLiteral("category"));
            auto* status = PanelWidgets::fixedText(std::string(), TextStyle::caption, row);
            status->setObjectName(QStringLiteral("status"));
            WorkbenchStyle::setForeground(*status, Tint::secondary);
            layout->addWidget(category, 1);
            layout->addWidget(status);
            column->addLayout(layout);
            // Why a required check failed and what settles it.
            column->addWidget(captionLines("reason", Tint::secondary, *row));
            return row;
        },
        [this](QWidget& row, const TaskCheckResult& check) {
            // Passed is the one status with a green check mark; every other status gets the orange
            // triangle, and the word beside it tells which one it is.
            const bool passed = check.status == RunAssertionStatus::passed;
            auto* category = row.findChild<SymbolLabel*>(QStringLiteral("category"));
            category->setSymbol(passed ? "checkmark.circle" : "exclamationmark.triangle");
            category->setText(std::string(readableCheckName(check.definition.category)), TextMode::translated);
            category->setTint(passed ? Tint::green : Tint::orange);
            row.findChild<WorkbenchText*>(QStringLiteral("status"))->setSource(std::string(enumName(check.status)));
            const auto reason = m_view.viewModel().pipeline().failedCheckReason(check);
            auto* shown = row.findChild<ElidingLabel*>(QStringLiteral("reason"));
            // Rows are filled again as checks change, so the label has to be hidden when a reason
            // has gone. Its old text may stay, since it is not visible.
            shown->setVisible(reason.has_value());
            if (reason) shown->setFullText(reasonText(*reason));
        });
}

void TaskChecksSection::showProposals(const std::vector<TaskUpdateProposal>& proposals) {
    auto pending = pendingProposals(proposals);
    // The count is taken before the list is cut. If the limit were 3 and 5 updates were pending,
    // the header would read 5 above 3 cards.
    m_pending->setValue(PanelText::integer(static_cast<std::int64_t>(pending.size())));
    if (pending.size() > shownProposals) pending.resize(shownProposals);
    m_proposals.show(
        pending, [](const TaskUpdateProposal* proposal) { return proposal->id.text(); },
        [this](const TaskUpdateProposal* proposal) {
            // The card is built with empty labels; the filling function below writes them, and
            // also decides whether the cause and the remedy are visible.
            auto* card = new PanelCard(8, 7, 6, this);
            card->setWash(Tint::orange, 0.08);
            auto* reasons = PanelWidgets::lines(0, TextStyle::body, card);
            reasons->setObjectName(QStringLiteral("reasons"));
            PanelWidgets::setWeight(*reasons, QFont::Medium);
            card->contentLayout()->addWidget(reasons);
            card->contentLayout()->addWidget(captionLines("counts", Tint::secondary, *card));
            // The revision it was made for: two updates of one kind may be for different revisions.
            card->contentLayout()->addWidget(captionLines("revision", Tint::secondary, *card));
            // Why its checks failed and what settles them.
            card->contentLayout()->addWidget(captionLines("why", Tint::secondary, *card));
            // What the user must do instead, when approving would change nothing or only propose this update
            // again.
            card->contentLayout()->addWidget(captionLines("remedy", Tint::orange, *card));
            auto* buttons = new QHBoxLayout();
            auto& pipeline = m_view.viewModel().pipeline();
            // The click comes long after this call, when the proposal pointer may no longer be
            // valid, so both buttons keep a copy of the id. The pipeline is captured by reference
            // and has to outlive the card.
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
            // Reason codes are data of the proposal, so they are joined and shown without
            // translation.
            card.findChild<ElidingLabel*>(QStringLiteral("reasons"))
                ->setSource(PanelText::joined(proposal->reasonCodes), TextMode::verbatim);
            // With 3 operations and 2 required verifications the line reads "3 change(s) · 2 added
            // verification gate(s)" before translation. Only the words are translated; the numbers
            // are put between them.
            card.findChild<ElidingLabel*>(QStringLiteral("counts"))
                ->setFullText(
                    QString::fromStdString(PanelText::integer(static_cast<std::int64_t>(proposal->operations.size()))) +
                    m_view.translated(" change(s) · ") +
                    QString::fromStdString(
                        PanelText::integer(static_cast<std::int64_t>(proposal->requiredVerification.size()))) +
                    m_view.translated(" added verification gate(s)"));
            auto& pipeline = m_view.viewModel().pipeline();
            // The pipeline may not know the base revision any more. The null result is then told
            // in words, as there is no version number to show.
            const auto* base = pipeline.knownPlanRevision(proposal->baseRevisionID);
            card.findChild<ElidingLabel*>(QStringLiteral("revision"))
                ->setFullText(base != nullptr ? m_view.translated("For revision ") +
                                                    QString::fromStdString(PanelText::integer(base->version))
                                              : m_view.translated("For a revision no longer shown"));
            QStringList reasons;
            // One entry spans at least two lines, cause and remedy, and the entries follow each
            // other on new lines. With no entries the label is hidden.
            for (const auto& reason : pipeline.updateProposalReasons(proposal->id)) reasons << reasonText(reason);
            auto* why = card.findChild<ElidingLabel*>(QStringLiteral("why"));
            why->setVisible(!reasons.isEmpty());
            why->setFullText(reasons.join(QLatin1Char('\n')));
            const auto remedy = pipeline.updateProposalRemedy(proposal->id);
            auto* shown = card.findChild<ElidingLabel*>(QStringLiteral("remedy"));
            shown->setVisible(remedy.has_value());
            if (remedy) shown->setSource(*remedy);
            // A remedy both appears in orange and blocks approval, while Reject stays usable. When
            // a later fill finds no remedy, the label disappears and approval opens again.
            card.findChild<WorkbenchButton*>(QStringLiteral("approveProposal"))->setEnabled(!remedy);
        });
}

}  // namespace tolvarine
