/*
 * Shows the review comments of the current task run and selected file, or a short text when there
 * are none. On a refresh the comments are filtered and sorted, each is anchored in the current
 * patch and matched with what is known of its publication, and the result becomes a row of the
 * view's model. Rows whose inputs are unchanged are copied from the model and not composed again.
 * Texts are translated while a row is composed, so the language is one of those inputs. Pressing a
 * row's button goes back to the workspace as a toggle by comment id.
 */
#include "window/ReviewCommentList.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "state/WorkspaceController.hpp"
#include "window/ReviewCommentListView.hpp"
#include "window/ReviewCommentModel.hpp"

#include <QLocale>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace tolvarine {

// The fields listed are those refresh reads from the state; one it newly depends on belongs here
// too. The list and its divider sit in one container, so that a single call shows or hides both.
ReviewCommentList::ReviewCommentList(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::diffReviewComments, WorkbenchField::taskRun, WorkbenchField::selectedDiffFile,
                 WorkbenchField::diffFilePatch, WorkbenchField::remoteReviewComments,
                 WorkbenchField::blockedReviewCommentAnchors, WorkbenchField::pullRequestRecord},
                parent),
      m_empty(PanelWidgets::fixedText("No review comments for the selected file.", TextStyle::caption, this)),
      m_listed(new QWidget(this)),
      m_view(new ReviewCommentListView(
          [this](const Uuid& id) { this->viewModel().workspace().toggleDiffReviewComment(id); }, m_listed)) {
    setObjectName(QStringLiteral("commentList"));
    m_empty->setObjectName(QStringLiteral("noComments"));
    WorkbenchStyle::setForeground(*m_empty, Tint::secondary);
    auto* listed = new QVBoxLayout(m_listed);
    listed->setContentsMargins(0, 0, 0, 0);
    listed->setSpacing(0);
    listed->addWidget(PanelWidgets::divider(m_listed));
    listed->addWidget(m_view);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_empty);
    layout->addWidget(m_listed);
    refreshAll();
}

// Returns copies, so sorting leaves the order in the state untouched.
std::vector<DiffReviewComment> ReviewCommentList::visibleComments() const {
    const auto& state = viewModel().state();
    std::vector<DiffReviewComment> shown;
    for (const auto& comment : state.diffReviewComments) {
        if (comment.taskID == state.taskRun.id && comment.file == state.selectedDiffFile) shown.push_back(comment);
    }
    // Stable: comments of one state made at the same moment keep their stored order.
    std::stable_sort(shown.begin(), shown.end(), [](const DiffReviewComment& a, const DiffReviewComment& b) {
        // Open comments come first whatever their age; within one state the newest is first. Open
        // at 9:00, resolved at 11:00 and open at 10:00 become open 10:00, open 9:00, resolved
        // 11:00.
        if (a.state != b.state) return a.state == DiffReviewCommentState::open;
        return a.createdAt > b.createdAt;
    });
    return shown;
}

DiffReviewAnchorResolution ReviewCommentList::anchorOf(const DiffReviewComment& comment,
                                                       const DiffReviewAnchorIndex* index) const {
    const DiffReviewAnchorResolver resolver;
    // The index is optional: without one the resolver is called with a null pointer, as there is
    // nothing to dereference.
    return index != nullptr ? resolver.resolve(comment, *index) : resolver.resolve(comment, nullptr);
}

QString ReviewCommentList::commentLocation(const DiffReviewComment& comment,
                                           const DiffReviewAnchorResolution& anchor) const {
    const QString file = verbatimText(comment.file, false) + PanelText::qt(PanelText::separator);
    if (!comment.line) return file + translated("file");
    const auto place = [](DiffReviewCommentSide side, std::int64_t line) {
        return PanelText::qt(enumName(side)) + QLatin1Char(':') + PanelText::qt(PanelText::integer(line));
    };
    QString location = file + place(comment.side, *comment.line);
    // The state alone is not enough, since the new line is optional and is read just below.
    if (anchor.state == DiffReviewAnchorState::moved && anchor.line) {
        location += QStringLiteral(" \u2192 ") + place(anchor.side, *anchor.line);
    }
    return location;
}

// Titles are the untranslated sources; composeRow looks up their translation.
ReviewCommentList::Badge ReviewCommentList::anchorBadge(DiffReviewAnchorState state) {
    switch (state) {
        case DiffReviewAnchorState::file:
            return {"file", "doc", Tint::green};
        case DiffReviewAnchorState::current:
            return {"current", "scope", Tint::green};
        case DiffReviewAnchorState::moved:
            return {"moved", "arrow.right", Tint::blue};
        case DiffReviewAnchorState::stale:
            return {"stale", "exclamationmark.arrow.triangle.2.circlepath", Tint::orange};
        case DiffReviewAnchorState::legacy:
            return {"legacy", "clock.arrow.circlepath", Tint::secondary};
        case DiffReviewAnchorState::unavailable:
            break;
    }
    // Also reached by a value that matches no case, so the function returns a badge for whatever
    // it is given.
    return {"unavailable", "questionmark.circle", Tint::orange};
}

// The views point at string literals, which last as long as the program, so the result can be kept
// without a copy.
std::string_view ReviewCommentList::notSentReason(DiffReviewAnchorState state) {
    switch (state) {
        case DiffReviewAnchorState::stale:
            return "Its line is no longer in the patch; resolve it, or recreate it on a current line.";
        case DiffReviewAnchorState::legacy:
            return "It has no line fingerprint; resolve it, or recreate it on a current line.";
        case DiffReviewAnchorState::file:
        case DiffReviewAnchorState::current:
        case DiffReviewAnchorState::moved:
        case DiffReviewAnchorState::unavailable:
            break;
    }
    return "Its file had no patch to anchor it in; resolve it, or recreate it on a current line.";
}

QString ReviewCommentList::publishedPlace(const RemoteReviewComment& published,
                                          std::optional<std::int64_t> number) const {
    QStringList parts;
    if (number) parts << QLatin1Char('#') + PanelText::qt(PanelText::integer(*number));
    if (published.line) {
        // GitHub's sides are the patch's: the removed lines on the left.
        const auto side = published.side == std::optional<std::string>("LEFT") ? DiffReviewCommentSide::old
                                                                               : DiffReviewCommentSide::newSide;
        parts << PanelText::qt(enumName(side)) + QLatin1Char(':') + PanelText::qt(PanelText::integer(*published.line));
    } else {
        parts << translated("file");
    }
    // GitHub's address as it answered, shown only when it is one.
    if (published.url) {
        if (const auto address = WorkspaceController::gitHubWebAddress(*published.url))
            parts << PanelText::qt(*address);
    }
    return parts.join(PanelText::qt(PanelText::separator));
}

// Refers to the model's own rows, not a copy, so what a caller sees changes with the next refresh.
const std::vector<ReviewCommentRow>& ReviewCommentList::rows() const {
    return m_view->commentModel()->rows();
}

// Composes the complete new list first and hands it to the model in one call. Until then the model
// still holds the old rows, which are searched for ones to keep.
void ReviewCommentList::refresh(const WorkbenchFieldSet&) {
    const auto comments = visibleComments();
    m_empty->setVisible(comments.empty());
    m_listed->setVisible(!comments.empty());
    // The name is set only when it differs, as after a change of language, and not on each
    // refresh.
    if (const QString name = translated("Review comments"); m_view->accessibleName() != name) {
        m_view->setAccessibleName(name);
    }
    // The patch is indexed once for all the rows; a row whose comment, anchor and language stay is kept.
    const auto& state = viewModel().state();
    // Can be null; anchorOf accepts that.
    const DiffReviewAnchorIndex* index = m_anchors.indexOf(state.diffFilePatch);
    const QString language = locale().name();
    // The newest row GitHub has of each comment published here (the rows are oldest first); only a row proven
    // to be one of this workbench's carries the local comment's id.
    std::map<Uuid, const RemoteReviewComment*> publications;
    for (const auto& remote : state.remoteReviewComments) {
        // Each assignment replaces the one before, so the last row for an id remains. The pointers
        // lead into the state's list and are used only within this refresh.
        if (remote.localCommentID) publications[*remote.localCommentID] = &remote;
    }
    const auto& record = state.pullRequestRecord;
    ReviewCommentModel& model = *m_view->commentModel();
    std::vector<ReviewCommentRow> rows;
    rows.reserve(comments.size());
    for (const auto& comment : comments) {
        // A comment without a line belongs to the whole file, so it needs no resolving and does
        // not depend on the patch.
        const DiffReviewAnchorResolution anchor =
            comment.line
                ? anchorOf(comment, index)
                : DiffReviewAnchorResolution{DiffReviewAnchorState::file, DiffReviewCommentSide::general, std::nullopt};
        // What the last synchronisation made of it: held back then, else published at some time.
        ReviewCommentRow outcome;
        // Held back wins over published: a comment that is both gets only the reason it was not
        // sent, and its published place is not shown.
        if (const auto blocked = state.blockedReviewCommentAnchors.find(comment.id);
            blocked != state.blockedReviewCommentAnchors.end()) {
            outcome.notSent = blocked->second;
        } else if (const auto published = publications.find(comment.id); published != publications.end()) {
            outcome.published = *published->second;
            // The number of the pull request it went to, when that is the one recorded now.
            if (record && record->id == published->second->pullRequestRecordID) {
                // Otherwise the number stays unset and publishedPlace leaves it out, so the number
                // of another pull request is never shown.
                outcome.pullRequestNumber = record->number;
            }
        }
        // Most often at the same place as before.
        const std::size_t at = rows.size();
        const ReviewCommentRow* shown = model.row(static_cast<int>(at));
        // Rows shift when a comment is added or resolved, so one not found at its old place is
        // looked up by id. A new comment has no row, and the null check below then leads to
        // composing one.
        if (shown == nullptr || shown->comment.id != comment.id) shown = model.row(model.rowOf(comment.id));
        // These are the inputs composeRow works from. If it comes to read anything else, that must
        // be compared here as well, or a kept row would show old text.
        if (shown != nullptr && shown->comment == comment && shown->anchor == anchor && shown->language == language &&
            shown->published == outcome.published && shown->notSent == outcome.notSent &&
            shown->pullRequestNumber == outcome.pullRequestNumber) {
            // Copied, because shown points into the model's rows, which setRows replaces below.
            rows.push_back(*shown);
        } else {
            rows.push_back(composeRow(comment, anchor, language, std::move(outcome)));
        }
    }
    // The keyboard stays on its comment when the rows move (a resolve sinks the row it was on).
    const ReviewCommentRow* current = model.row(m_view->currentIndex().row());
    // The id is copied out before setRows, as the row that current points to belongs to the old
    // list.
    const std::optional<Uuid> currentID = current != nullptr ? std::optional(current->comment.id) : std::nullopt;
    model.setRows(std::move(rows));
    if (currentID && model.rowOf(*currentID) != m_view->currentIndex().row()) {
        const int row = model.rowOf(*currentID);
        // A comment that is no longer listed, for example after another file was selected, has no
        // row to move to, so the current index is left alone.
        if (row >= 0) m_view->setCurrentIndex(model.index(row));
    }
}

// The language serves only as the key of the cache; translated is not given it, so callers must
// pass the locale in use, as refresh does. The reference leads into the cache, which a change of
// language clears, so callers copy the text at once.
const QString& ReviewCommentList::word(const std::string& source, const QString& language) const {
    // The few fixed words of the rows are looked up once per language, not once per row.
    if (m_wordsLanguage != language) {
        m_words.clear();
        m_wordsLanguage = language;
    }
    auto found = m_words.find(source);
    if (found == m_words.end()) found = m_words.emplace(source, translated(source)).first;
    return found->second;
}

// Starts from the outcome, so the publication, the reason for not sending and the pull request
// number that refresh put there are carried over. Most texts are stored twice, as the untranslated
// source and as the translated text the delegate draws.
ReviewCommentRow ReviewCommentList::composeRow(const DiffReviewComment& comment,
                                               const DiffReviewAnchorResolution& anchor, const QString& language,
                                               ReviewCommentRow outcome) const {
    ReviewCommentRow row = std::move(outcome);
    row.comment = comment;
    row.anchor = anchor;
    row.language = language;
    const bool open = comment.state == DiffReviewCommentState::open;
    // Being resolved outranks the severity: a blocking comment that is resolved gets the green
    // check mark, not the red symbol.
    if (!open) {
        row.statusSymbol = "checkmark.circle";
        row.statusTint = Tint::green;
    } else if (comment.severity == DiffReviewCommentSeverity::blocking) {
        row.statusSymbol = "xmark.octagon.fill";
        row.statusTint = Tint::red;
    } else if (comment.severity == DiffReviewCommentSeverity::warning) {
        row.statusSymbol = "exclamationmark.triangle.fill";
        row.statusTint = Tint::orange;
    } else {
        row.statusSymbol = "note.text";
        row.statusTint = Tint::secondary;
    }
    row.severitySource = enumName(comment.severity);
    row.severity = word(row.severitySource, language);
    // A path is shown as it stands, never through the translation.
    row.location = commentLocation(comment, anchor);
    const Badge badge = anchorBadge(anchor.state);
    row.badgeSource = badge.title;
    row.badgeSymbol = badge.symbol;
    row.badgeTint = badge.tint;
    row.badge = word(row.badgeSource, language);
    const std::int64_t sent = comment.effectiveDispatchCount();
    // With a count of 0 both texts stay empty, and the delegate then draws no badge and reserves
    // no room for it.
    if (sent >= 1) {
        row.sentSource = "sent " + PanelText::integer(sent);
        // Translated directly and not through word, because the text varies with the count and is
        // not one of the fixed words.
        row.sent = translated(row.sentSource);
    }
    // The same precedence as in refresh. With neither set, the sync text and its detail stay
    // empty, so the delegate leaves out both the badge and the line below the header.
    if (row.notSent) {
        row.syncSource = "not sent";
        row.syncSymbol = "exclamationmark.bubble";
        row.syncTint = Tint::orange;
        row.syncDetail = word(std::string(notSentReason(*row.notSent)), language);
    } else if (row.published) {
        row.syncSource = "published";
        row.syncSymbol = "bubble.left.and.bubble.right";
        row.syncTint = Tint::green;
        // Already put together for display, with a number and an address in it, so it is not
        // looked up as a word.
        row.syncDetail = publishedPlace(*row.published, row.pullRequestNumber);
    }
    if (!row.syncSource.empty()) row.sync = word(row.syncSource, language);
    row.stateSource = enumName(comment.state);
    row.state = word(row.stateSource, language);
    // Names what pressing the button will do, not the state the comment is in.
    row.toggleSource = open ? "Resolve" : "Reopen";
    row.toggle = word(row.toggleSource, language);
    // The user's own text, so it bypasses the translation lookup.
    row.message = verbatimText(comment.message);
    return row;
}

}  // namespace tolvarine
