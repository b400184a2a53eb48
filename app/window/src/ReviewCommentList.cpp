#include "window/ReviewCommentList.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabel.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "state/WorkspaceController.hpp"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace tolvarine {
namespace {

// The parts of a comment's row that change with the comment.
class CommentRow : public QWidget {
public:
    CommentRow(const Uuid& commentID, WorkbenchViewModel& hub, QWidget* parent)
        : QWidget(parent),
          status(new SymbolLabel("note.text", 1, TextStyle::body, this)),
          severity(PanelWidgets::fixedText(std::string(), TextStyle::body, this)),
          location(new ElidingLabel(1, ElidingLabel::Elision::middle, this)),
          badge(new SymbolLabel("doc", 1, TextStyle::caption2, this)),
          sent(new SymbolLabel("paperplane.fill", 1, TextStyle::caption2, this)),
          state(PanelWidgets::fixedText(std::string(), TextStyle::caption, this)),
          message(PanelWidgets::lines(0, TextStyle::caption, this)),
          toggle(new WorkbenchButton(
              "Resolve", [&hub, commentID] { hub.workspace().toggleDiffReviewComment(commentID); }, this)) {
        setObjectName(QString::fromStdString(commentID.text()));
        status->label()->hide();
        status->setObjectName(QStringLiteral("commentStatus"));
        severity->setObjectName(QStringLiteral("commentSeverity"));
        PanelWidgets::setWeight(*severity, QFont::DemiBold);
        location->setObjectName(QStringLiteral("commentLocation"));
        WorkbenchStyle::apply(*location, TextStyle::caption, TextDesign::monospaced);
        WorkbenchStyle::setForeground(*location, Tint::secondary);
        badge->setObjectName(QStringLiteral("anchorBadge"));
        sent->setObjectName(QStringLiteral("dispatchCount"));
        sent->setTint(Tint::blue);
        state->setObjectName(QStringLiteral("commentState"));
        WorkbenchStyle::setForeground(*state, Tint::secondary);
        message->setObjectName(QStringLiteral("commentMessage"));
        toggle->setObjectName(QStringLiteral("toggleComment"));

        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 3, 0, 3);
        layout->setSpacing(8);
        layout->addWidget(status, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout();
        column->setSpacing(3);
        auto* header = new QHBoxLayout();
        header->addWidget(severity);
        header->addWidget(location, 1);
        header->addWidget(badge);
        header->addWidget(sent);
        header->addWidget(state);
        column->addLayout(header);
        column->addWidget(message);
        layout->addLayout(column, 1);
        layout->addWidget(toggle, 0, Qt::AlignTop);
    }

    /// What the row shows, to leave it alone when that stays.
    struct Shown {
        DiffReviewComment comment;
        DiffReviewAnchorResolution anchor;
        QString language;
    };
    std::optional<Shown> shown;
    SymbolLabel* status;
    WorkbenchText* severity;
    ElidingLabel* location;
    SymbolLabel* badge;
    SymbolLabel* sent;
    WorkbenchText* state;
    ElidingLabel* message;
    WorkbenchButton* toggle;
};

}  // namespace

ReviewCommentList::ReviewCommentList(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::diffReviewComments, WorkbenchField::taskRun, WorkbenchField::selectedDiffFile,
                 WorkbenchField::diffFilePatch},
                parent),
      m_empty(PanelWidgets::fixedText("No review comments for the selected file.", TextStyle::caption, this)),
      m_listed(new QWidget(this)),
      m_rowLayout(new QVBoxLayout()),
      m_rows(*m_rowLayout) {
    setObjectName(QStringLiteral("commentList"));
    m_empty->setObjectName(QStringLiteral("noComments"));
    WorkbenchStyle::setForeground(*m_empty, Tint::secondary);
    auto* listed = new QVBoxLayout(m_listed);
    listed->setContentsMargins(0, 0, 0, 0);
    listed->setSpacing(0);
    listed->addWidget(PanelWidgets::divider(m_listed));
    m_rowLayout->setSpacing(0);
    listed->addLayout(m_rowLayout);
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

void ReviewCommentList::refresh(const WorkbenchFieldSet&) {
    const auto comments = visibleComments();
    m_empty->setVisible(comments.empty());
    m_listed->setVisible(!comments.empty());
    // The patch is indexed once for all the rows.
    const DiffReviewAnchorIndex* index = m_anchors.indexOf(viewModel().state().diffFilePatch);
    m_rows.show(
        comments, [](const DiffReviewComment& comment) { return comment.id.text(); },
        [this](const DiffReviewComment& comment) { return new CommentRow(comment.id, viewModel(), m_listed); },
        [this, index](QWidget& row, const DiffReviewComment& comment) {
            const DiffReviewAnchorResolution anchor =
                comment.line ? anchorOf(comment, index)
                             : DiffReviewAnchorResolution{DiffReviewAnchorState::file, DiffReviewCommentSide::general,
                                                          std::nullopt};
            showRow(row, comment, anchor);
        });
}

void ReviewCommentList::showRow(QWidget& shown, const DiffReviewComment& comment,
                                const DiffReviewAnchorResolution& anchor) {
    auto& row = static_cast<CommentRow&>(shown);
    // A row that would show the same again is left alone: most rows stay as they were when the patch changes.
    const QString language = locale().name();
    if (row.shown && row.shown->comment == comment && row.shown->anchor == anchor && row.shown->language == language) {
        return;
    }
    row.shown = CommentRow::Shown{comment, anchor, language};
    const bool open = comment.state == DiffReviewCommentState::open;
    if (!open) {
        row.status->setSymbol("checkmark.circle");
        row.status->setTint(Tint::green);
    } else if (comment.severity == DiffReviewCommentSeverity::blocking) {
        row.status->setSymbol("xmark.octagon.fill");
        row.status->setTint(Tint::red);
    } else if (comment.severity == DiffReviewCommentSeverity::warning) {
        row.status->setSymbol("exclamationmark.triangle.fill");
        row.status->setTint(Tint::orange);
    } else {
        row.status->setSymbol("note.text");
        row.status->setTint(Tint::secondary);
    }
    row.severity->setSource(std::string(enumName(comment.severity)));
    // A path is shown as it stands, never through the translation.
    row.location->setFullText(commentLocation(comment, anchor));
    const Badge badge = anchorBadge(anchor.state);
    row.badge->setSymbol(std::string(badge.symbol));
    row.badge->setTint(badge.tint);
    row.badge->setText(std::string(badge.title), TextMode::translated);
    const std::int64_t sent = comment.effectiveDispatchCount();
    row.sent->setVisible(sent >= 1);
    if (sent >= 1) row.sent->setText("sent " + PanelText::integer(sent), TextMode::translated);
    // The badges are short and never cut: the location gives way instead.
    row.badge->keepWhole();
    row.sent->keepWhole();
    row.state->setSource(std::string(enumName(comment.state)));
    row.message->setSource(comment.message, TextMode::verbatim);
    row.toggle->setSource(open ? "Resolve" : "Reopen");
}

}  // namespace tolvarine
