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
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace tolvarine {

ReviewCommentList::ReviewCommentList(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::diffReviewComments, WorkbenchField::taskRun, WorkbenchField::selectedDiffFile,
                 WorkbenchField::diffFilePatch},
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

std::vector<DiffReviewComment> ReviewCommentList::visibleComments() const {
    const auto& state = viewModel().state();
    std::vector<DiffReviewComment> shown;
    for (const auto& comment : state.diffReviewComments) {
        if (comment.taskID == state.taskRun.id && comment.file == state.selectedDiffFile) shown.push_back(comment);
    }
    // Stable: comments of one state made at the same moment keep their stored order.
    std::stable_sort(shown.begin(), shown.end(), [](const DiffReviewComment& a, const DiffReviewComment& b) {
        if (a.state != b.state) return a.state == DiffReviewCommentState::open;
        return a.createdAt > b.createdAt;
    });
    return shown;
}

DiffReviewAnchorResolution ReviewCommentList::anchorOf(const DiffReviewComment& comment,
                                                       const DiffReviewAnchorIndex* index) const {
    const DiffReviewAnchorResolver resolver;
    return index != nullptr ? resolver.resolve(comment, *index) : resolver.resolve(comment, nullptr);
}

QString ReviewCommentList::commentLocation(const DiffReviewComment& comment,
                                           const DiffReviewAnchorResolution& anchor) const {
    const QString file = PanelText::qt(comment.file) + PanelText::qt(PanelText::separator);
    if (!comment.line) return file + translated("file");
    const auto place = [](DiffReviewCommentSide side, std::int64_t line) {
        return PanelText::qt(enumName(side)) + QLatin1Char(':') + PanelText::qt(PanelText::integer(line));
    };
    QString location = file + place(comment.side, *comment.line);
    if (anchor.state == DiffReviewAnchorState::moved && anchor.line) {
        location += QStringLiteral(" \u2192 ") + place(anchor.side, *anchor.line);
    }
    return location;
}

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
    return {"unavailable", "questionmark.circle", Tint::orange};
}

const std::vector<ReviewCommentRow>& ReviewCommentList::rows() const {
    return m_view->commentModel()->rows();
}

void ReviewCommentList::refresh(const WorkbenchFieldSet&) {
    const auto comments = visibleComments();
    m_empty->setVisible(comments.empty());
    m_listed->setVisible(!comments.empty());
    if (const QString name = translated("Review comments"); m_view->accessibleName() != name) {
        m_view->setAccessibleName(name);
    }
    // The patch is indexed once for all the rows; a row whose comment, anchor and language stay is kept.
    const DiffReviewAnchorIndex* index = m_anchors.indexOf(viewModel().state().diffFilePatch);
    const QString language = locale().name();
    ReviewCommentModel& model = *m_view->commentModel();
    std::vector<ReviewCommentRow> rows;
    rows.reserve(comments.size());
    for (const auto& comment : comments) {
        const DiffReviewAnchorResolution anchor =
            comment.line
                ? anchorOf(comment, index)
                : DiffReviewAnchorResolution{DiffReviewAnchorState::file, DiffReviewCommentSide::general, std::nullopt};
        // Most often at the same place as before.
        const std::size_t at = rows.size();
        const ReviewCommentRow* shown = model.row(static_cast<int>(at));
        if (shown == nullptr || shown->comment.id != comment.id) shown = model.row(model.rowOf(comment.id));
        if (shown != nullptr && shown->comment == comment && shown->anchor == anchor && shown->language == language) {
            rows.push_back(*shown);
        } else {
            rows.push_back(composeRow(comment, anchor, language));
        }
    }
    // The keyboard stays on its comment when the rows move (a resolve sinks the row it was on).
    const ReviewCommentRow* current = model.row(m_view->currentIndex().row());
    const std::optional<Uuid> currentID = current != nullptr ? std::optional(current->comment.id) : std::nullopt;
    model.setRows(std::move(rows));
    if (currentID && model.rowOf(*currentID) != m_view->currentIndex().row()) {
        const int row = model.rowOf(*currentID);
        if (row >= 0) m_view->setCurrentIndex(model.index(row));
    }
}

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

ReviewCommentRow ReviewCommentList::composeRow(const DiffReviewComment& comment,
                                               const DiffReviewAnchorResolution& anchor,
                                               const QString& language) const {
    ReviewCommentRow row;
    row.comment = comment;
    row.anchor = anchor;
    row.language = language;
    const bool open = comment.state == DiffReviewCommentState::open;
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
    if (sent >= 1) {
        row.sentSource = "sent " + PanelText::integer(sent);
        row.sent = translated(row.sentSource);
    }
    row.stateSource = enumName(comment.state);
    row.state = word(row.stateSource, language);
    row.toggleSource = open ? "Resolve" : "Reopen";
    row.toggle = word(row.toggleSource, language);
    row.message = QString::fromStdString(comment.message);
    return row;
}

}  // namespace tolvarine
