/*
 * Builds the pull request part of the panel: draft fields, a preview of what would be pushed, and
 * the record of the pull request with its checks and imported comments. The constructor creates
 * the widgets once; afterwards refresh looks at which view model fields changed and calls
 * showPolicy, showPreview or showRecord to copy state into them. Preparing a preview and reading
 * the web address go straight to the workspace controller, whereas pushing, synchronizing comments
 * and refreshing checks are handed to the callbacks in Requests. The preview and record areas stay
 * hidden until the state has something for them.
 */
#include "window/PullRequestSection.hpp"

#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/FlowLayout.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabel.hpp"
#include "state/WorkspaceController.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {
namespace {

// Builds an empty row; showRecord fills it in. It finds the two labels by object name and type and
// uses the result directly, so a renamed or retyped label has to be changed there as well.
QWidget* makeCheckRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // A check's name and state are GitHub's: shown as they stand.
    auto* name = PanelWidgets::lines(1, TextStyle::body, row);
    name->setObjectName(QStringLiteral("checkName"));
    auto* state = new WorkbenchText(std::string(), TextMode::verbatim, row);
    WorkbenchStyle::apply(*state, TextStyle::caption, TextDesign::monospaced);
    state->setObjectName(QStringLiteral("checkState"));
    WorkbenchStyle::setForeground(*state, Tint::secondary);
    // The name takes the spare width, which keeps the state at the trailing edge.
    layout->addWidget(name, 1);
    layout->addWidget(state, 0, Qt::AlignVCenter);
    return row;
}

// Builds the empty frame for one comment. As with the check rows, "author" and "body" are the
// names showRecord looks up, so they must stay in step with it.
QWidget* makeImportedComment(QWidget* parent) {
    auto* comment = new QWidget(parent);
    auto* layout = new QVBoxLayout(comment);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* author = PanelWidgets::lines(1, TextStyle::caption, comment);
    author->setObjectName(QStringLiteral("author"));
    PanelWidgets::setWeight(*author, QFont::DemiBold);
    auto* body = PanelWidgets::lines(3, TextStyle::caption2, comment);
    body->setObjectName(QStringLiteral("body"));
    layout->addWidget(author);
    layout->addWidget(body);
    return comment;
}

}  // namespace

// Several initialisers use earlier members: m_preview and m_record serve as parents, and m_checks
// and m_imported take references to their layouts. Members are initialised in the order the class
// declares them, so the declarations must keep those first. The field list names what refresh
// reacts to; the base branch and body are not in it, as they are tied to their text fields by
// bindText and nothing else here is drawn from them.
PullRequestSection::PullRequestSection(WorkbenchViewModel& viewModel, Requests requests, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::projectPolicy, WorkbenchField::pullRequestTitle, WorkbenchField::pullRequestPreflight,
                 WorkbenchField::pendingRemoteActionIntent, WorkbenchField::pullRequestRecord,
                 WorkbenchField::pullRequestChecks, WorkbenchField::remoteReviewComments},
                parent),
      m_policy(new SymbolLabel("checkmark.shield", 1, TextStyle::caption, this)),
      m_title(new WorkbenchTextField("PR title", WorkbenchTextField::Axis::horizontal, this)),
      m_baseBranch(new WorkbenchTextField("Base branch", WorkbenchTextField::Axis::horizontal, this)),
      m_body(new WorkbenchTextField("PR body (optional; a structural local-evidence body is generated when empty)",
                                    WorkbenchTextField::Axis::vertical, this)),
      m_prepare(PanelWidgets::symbolButton(
          "Prepare Preview", "doc.text.magnifyingglass", "preparePullRequest",
          [this] { this->viewModel().workspace().preparePullRequest(); }, this)),
      m_preview(new PanelCard(8, 6, 4, this)),
      m_noSummary(PanelWidgets::fixedText("No local commit summary was available for this range.", TextStyle::caption2,
                                          m_preview)),
      m_approve(PanelWidgets::symbolButton("Review and Approve Push + Create", "hand.raised", "reviewPullRequestPush",
                                           std::move(requests.pushAndCreate), m_preview)),
      m_record(new QWidget(this)),
      m_number(PanelWidgets::countRow("PR", m_record)),
      m_state(new StatusRow("State", std::string(), m_record)),
      m_openGitHub(new QPushButton(m_record)),
      m_syncComments(PanelWidgets::symbolButton("Sync Comments", "bubble.left.and.bubble.right",
                                                "syncPullRequestComments", std::move(requests.synchronizeComments),
                                                m_record)),
      m_refreshChecks(PanelWidgets::symbolButton("Refresh Checks", "checkmark.circle.badge.questionmark",
                                                 "refreshPullRequestChecks", std::move(requests.refreshChecks),
                                                 m_record)),
      m_checkLayout(new QVBoxLayout()),
      m_checks(*m_checkLayout),
      m_importedHeading(new SymbolLabel("exclamationmark.bubble", 0, TextStyle::caption, m_record)),
      m_importedLayout(new QVBoxLayout()),
      m_imported(*m_importedLayout) {
    setObjectName(QStringLiteral("pullRequestClosure"));
    m_policy->setObjectName(QStringLiteral("policyBadge"));
    m_title->setObjectName(QStringLiteral("pullRequestTitle"));
    m_baseBranch->setObjectName(QStringLiteral("pullRequestBaseBranch"));
    m_body->setObjectName(QStringLiteral("pullRequestBody"));
    m_preview->setObjectName(QStringLiteral("pullRequestPreview"));
    m_record->setObjectName(QStringLiteral("pullRequestRecord"));
    m_number->setObjectName(QStringLiteral("pullRequestNumber"));
    m_state->setObjectName(QStringLiteral("pullRequestState"));
    m_openGitHub->setObjectName(QStringLiteral("openGitHub"));
    m_importedHeading->setObjectName(QStringLiteral("importedHeading"));
    m_noSummary->setObjectName(QStringLiteral("noCommitSummary"));
    m_baseBranch->setFixedWidth(150);
    m_body->setLineRange(2, 6);
    m_openGitHub->setCursor(Qt::PointingHandCursor);
    // The address is asked for again at the click instead of being captured, so the button opens
    // the one that holds now, and does nothing if there is none.
    connect(m_openGitHub, &QPushButton::clicked, this, [this] {
        // Only the address the controller vouches for: https with a host.
        if (const auto url = this->viewModel().workspace().pullRequestWebURL()) {
            QDesktopServices::openUrl(QUrl(QString::fromStdString(*url)));
        }
    });
    m_importedHeading->setTint(Tint::orange);
    m_importedHeading->setText("Imported GitHub comments \u00B7 untrusted local review data", TextMode::translated);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    layout->addWidget(PanelWidgets::divider(this));

    auto* titleRow = new FlowLayout(6, 6);
    auto* heading = new WorkbenchLabel("Approval-Gated GitHub PR", "arrow.triangle.pull", this);
    PanelWidgets::setWeight(*heading->title(), QFont::DemiBold);
    titleRow->addWidget(heading);
    titleRow->addStretch(1);
    titleRow->addWidget(m_policy);
    layout->addLayout(titleRow);

    auto* draftRow = new FlowLayout(8, 8);
    draftRow->addWidget(m_title, 1);
    draftRow->addWidget(m_baseBranch);
    draftRow->addWidget(m_prepare);
    layout->addLayout(draftRow);
    layout->addWidget(m_body);

    auto* preview = m_preview->contentLayout();
    // The order of these labels is fixed by showPreview, which sets the values by index: 0 is the
    // repository, 1 the branch, 2 the HEAD, 3 the range.
    for (const char* label : {"Repository", "Branch", "HEAD", "Commit range"}) {
        m_previewRows.push_back(PanelWidgets::statusRow(label, TextMode::verbatim, m_preview));
        preview->addWidget(m_previewRows.back());
    }
    WorkbenchStyle::setForeground(*m_noSummary, Tint::secondary);
    preview->addWidget(m_noSummary);
    // A fixed set of lines is made once and shown or hidden later, so shownCommitSummaries is also
    // the most commits the preview can list.
    for (std::size_t index = 0; index < shownCommitSummaries; ++index) {
        auto* line = PanelWidgets::lines(1, TextStyle::caption2, m_preview, TextDesign::monospaced);
        line->setObjectName(QStringLiteral("commitSummary"));
        m_summaryLines.push_back(line);
        preview->addWidget(line);
    }
    auto* localOnly = PanelWidgets::lines(0, TextStyle::caption2, m_preview);
    localOnly->setSource("Preview is local-only. Any edit or policy change invalidates this approval scope.");
    WorkbenchStyle::setForeground(*localOnly, Tint::secondary);
    preview->addWidget(localOnly);
    m_approve->setDefault(true);
    preview->addWidget(m_approve, 0, Qt::AlignLeft);
    layout->addWidget(m_preview);

    auto* record = new QVBoxLayout(m_record);
    record->setContentsMargins(0, 0, 0, 0);
    record->setSpacing(6);
    auto* recordRow = new FlowLayout(10, 8);
    recordRow->addWidget(m_number);
    recordRow->addWidget(m_state);
    recordRow->addWidget(m_openGitHub);
    recordRow->addStretch(1);
    recordRow->addWidget(m_syncComments);
    recordRow->addWidget(m_refreshChecks);
    record->addLayout(recordRow);
    m_checkLayout->setSpacing(4);
    // Both inner layouts were created without a parent; addLayout places them under the record's
    // layout, which then owns them.
    record->addLayout(m_checkLayout);
    record->addWidget(m_importedHeading);
    m_importedLayout->setSpacing(6);
    record->addLayout(m_importedLayout);
    layout->addWidget(m_record);

    auto* footer = PanelWidgets::lines(0, TextStyle::caption2, this);
    footer->setObjectName(QStringLiteral("pullRequestFooter"));
    footer->setSource(
        "No polling, webhook, login flow, token persistence, automatic agent dispatch, or remote cleanup "
        "is performed.");
    WorkbenchStyle::setForeground(*footer, Tint::secondary);
    layout->addWidget(footer);

    // The draft fields are tied to the view model here, so refresh has no code to copy their text.
    bindText<WorkbenchField::pullRequestTitle>(*m_title);
    bindText<WorkbenchField::pullRequestBaseBranch>(*m_baseBranch);
    bindText<WorkbenchField::pullRequestBody>(*m_body);
    // Has to come last: showing the state relies on the preview rows, the summary lines and the
    // finished layouts.
    refreshAll();
}

// Returns the summary lines in use, in display order. It tests isHidden and not isVisible, because
// a line inside a parent that is not on screen is not visible although it has not been hidden
// itself. The pointers still belong to the preview card.
std::vector<ElidingLabel*> PullRequestSection::commitLines() const {
    std::vector<ElidingLabel*> shown;
    for (auto* line : m_summaryLines) {
        if (!line->isHidden()) shown.push_back(line);
    }
    return shown;
}

void PullRequestSection::refresh(const WorkbenchFieldSet& changed) {
    if (changed.contains(WorkbenchField::projectPolicy)) showPolicy();
    // Set on every refresh, whichever field changed. A title made up of blanks counts as empty, so
    // "   " leaves the button disabled.
    m_prepare->setEnabled(!trimmed(viewModel().state().pullRequestTitle).empty());
    // The preview depends on both the preflight and the pending intent, so a change to either one
    // has to redraw it.
    if (changed.contains(WorkbenchField::pullRequestPreflight) ||
        changed.contains(WorkbenchField::pendingRemoteActionIntent)) {
        showPreview();
    }
    if (changed.contains(WorkbenchField::pullRequestRecord) || changed.contains(WorkbenchField::pullRequestChecks) ||
        changed.contains(WorkbenchField::remoteReviewComments)) {
        showRecord();
    }
}

// The same badge serves both outcomes, so each branch sets symbol, tint, font, text and tooltip. A
// property set in just one of them would linger after the policy turns from invalid to valid or
// back.
void PullRequestSection::showPolicy() {
    const auto& policy = viewModel().state().projectPolicy;
    if (policy.errorMessage) {
        m_policy->setSymbol("xmark.shield");
        m_policy->setTint(Tint::red);
        WorkbenchStyle::apply(*m_policy->label(), TextStyle::caption);
        m_policy->setText("Policy invalid", TextMode::translated);
        // The loader's message, redacted already: shown as it stands.
        m_policy->setToolTip(QString::fromStdString(*policy.errorMessage));
        m_policy->keepWhole();
        return;
    }
    m_policy->setSymbol("checkmark.shield");
    m_policy->setTint(Tint::secondary);
    WorkbenchStyle::apply(*m_policy->label(), TextStyle::caption, TextDesign::monospaced);
    // Only the word "Policy" can be translated. It is translated first and joined to the shortened
    // hash, and the result is passed as verbatim so that it is not looked up as a whole.
    m_policy->setText(translated("Policy").toStdString() + " " + PanelText::shortIdentifier(policy.policyHash),
                      TextMode::verbatim);
    // Clears the error message that an invalid policy may have left here.
    m_policy->setToolTip(QString());
    m_policy->keepWhole();
}

void PullRequestSection::showPreview() {
    const auto& state = viewModel().state();
    const auto& preflight = state.pullRequestPreflight;
    // A preflight alone is not enough: the pending intent must also be the one to push and create.
    // If that intent is dropped or replaced by another kind, the card disappears along with its
    // approve button, even though the preflight remains.
    const bool shown = preflight && state.pendingRemoteActionIntent &&
                       state.pendingRemoteActionIntent->kind == RemoteActionKind::pushAndCreatePullRequest;
    m_preview->setVisible(shown);
    // The rows keep their last values while the card is hidden; they are filled again before it is
    // next of use. This return also guards the reads through preflight below.
    if (!shown) return;
    m_previewRows[0]->setValue(preflight->repository.slug());
    m_previewRows[1]->setValue(preflight->headBranch + " \u2192 " + preflight->baseBranch);
    m_previewRows[2]->setValue(PanelText::shortIdentifier(preflight->headSHA, PanelText::longIdentifierLength));
    m_previewRows[3]->setValue(preflight->commitRange);
    const auto& summary = preflight->commitSummary;
    m_noSummary->setVisible(summary.empty());
    for (std::size_t index = 0; index < m_summaryLines.size(); ++index) {
        const bool present = index < summary.size();
        m_summaryLines[index]->setVisible(present);
        // A commit's subject is git's text: shown verbatim.
        if (present) m_summaryLines[index]->setSource(summary[index], TextMode::verbatim);
    }
}

void PullRequestSection::showRecord() {
    const auto& state = viewModel().state();
    const auto& record = state.pullRequestRecord;
    m_record->setVisible(record.has_value());
    // Without a record the whole area is hidden, and the code below may not read through it.
    if (!record) return;
    // A record can exist before it has a number. It then reads "pending", and the two buttons
    // below stay disabled until a number arrives.
    m_number->setValue(record->number ? "#" + PanelText::integer(*record->number)
                                      : translated("pending").toStdString());
    m_state->setValue(std::string(enumName(record->state)));
    const auto url = viewModel().workspace().pullRequestWebURL();
    // The button follows the controller's address and not the number, so a record with a number
    // but no address shows no button.
    m_openGitHub->setVisible(url.has_value());
    m_openGitHub->setText(translated("Open GitHub"));
    m_openGitHub->setToolTip(url ? QString::fromStdString(*url) : QString());
    m_syncComments->setEnabled(record->number.has_value());
    m_refreshChecks->setEnabled(record->number.has_value());

    // The functions passed here give a row's key, build a new row and fill a row. Checks are keyed
    // by name, so the name is what ties a row to its check from one refresh to the next.
    m_checks.show(
        state.pullRequestChecks, [](const CheckRunSummary& check) { return check.name; },
        [this](const CheckRunSummary&) { return makeCheckRow(m_record); },
        [](QWidget& row, const CheckRunSummary& check) {
            row.findChild<ElidingLabel*>(QStringLiteral("checkName"))->setSource(check.name, TextMode::verbatim);
            row.findChild<WorkbenchText*>(QStringLiteral("checkState"))->setSource(check.state, TextMode::verbatim);
        });

    std::vector<RemoteReviewComment> imported;
    for (const auto& comment : state.remoteReviewComments) {
        // A comment read back that proved to be one published here carries its local comment's id: the
        // comment rows say where it went, and it is no imported data.
        if (comment.origin != RemoteReviewCommentOrigin::githubImported || comment.localCommentID) continue;
        imported.push_back(comment);
        // The limit counts the comments kept, not those looked at. With a limit of two and the
        // list imported, local, imported, imported, the first and third are shown and the loop
        // ends there.
        if (imported.size() == shownImportedComments) break;
    }
    m_importedHeading->setVisible(!imported.empty());
    // Keyed by the comment's id and not its author or body, since two comments may share both.
    m_imported.show(
        imported, [](const RemoteReviewComment& comment) { return comment.id.text(); },
        [this](const RemoteReviewComment&) { return makeImportedComment(m_record); },
        [](QWidget& row, const RemoteReviewComment& comment) {
            auto* author = row.findChild<ElidingLabel*>(QStringLiteral("author"));
            if (comment.author) {
                author->setSource(*comment.author, TextMode::verbatim);
            } else {
                // Stands in when no author is given. It is this program's own wording, so it is
                // not marked verbatim as a real author's name is.
                author->setSource("GitHub reviewer");
            }
            // Untrusted text from GitHub: plain, verbatim, never translated; shown as GitHub shows it, without
            // a copied hidden marker.
            row.findChild<ElidingLabel*>(QStringLiteral("body"))->setSource(comment.shownBody(), TextMode::verbatim);
        });
}

}  // namespace tolvarine
