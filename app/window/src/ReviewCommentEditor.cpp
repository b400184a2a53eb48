/*
 * Builds the form for a new review comment: severity, side, line and message, with a button that
 * asks the workspace to add it. The inputs are bound to fields of the view model, so the button
 * passes no values along; the comment's data is in the shared state. refresh then decides from
 * that state whether the button can be used.
 */
#include "window/ReviewCommentEditor.hpp"

#include "foundation/Text.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/FlowLayout.hpp"
#include "panels/PanelWidgets.hpp"
#include "review/DiffReviewCommentSeverity.hpp"
#include "review/DiffReviewCommentSide.hpp"
#include "state/WorkspaceController.hpp"

#include <QVBoxLayout>

namespace tolvarine {

// Creates the widgets, lays them out, binds them and only then refreshes. The button's callback
// writes this->viewModel() because the plain name would mean the constructor's parameter, which
// the lambda does not capture.
ReviewCommentEditor::ReviewCommentEditor(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::selectedDiffFile}, parent),
      m_severity(new WorkbenchPicker("Severity", this)),
      m_side(new WorkbenchPicker("Side", this)),
      m_line(new WorkbenchTextField("Line", WorkbenchTextField::Axis::horizontal, this)),
      m_message(new WorkbenchTextField("Review comment", WorkbenchTextField::Axis::vertical, this)),
      m_add(new WorkbenchButton(
          "Add Comment", [this] { this->viewModel().workspace().addDiffReviewComment(); }, this)) {
    setObjectName(QStringLiteral("commentEditor"));
    m_severity->setObjectName(QStringLiteral("commentSeverity"));
    m_side->setObjectName(QStringLiteral("commentSide"));
    m_line->setObjectName(QStringLiteral("commentLine"));
    m_message->setObjectName(QStringLiteral("commentMessage"));
    // The choices come from the enums themselves and are in place before the pickers are bound
    // below.
    m_severity->setOptions(FieldBinding::caseOptions<DiffReviewCommentSeverity>());
    m_side->setOptions(FieldBinding::caseOptions<DiffReviewCommentSide>());
    m_severity->setFixedWidth(150);
    m_side->setFixedWidth(130);
    m_line->setFixedWidth(72);
    m_message->setLineRange(1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(PanelWidgets::divider(this));
    auto* row = new FlowLayout(8, 8);
    row->addWidget(m_severity);
    row->addWidget(m_side);
    row->addWidget(m_line);
    // The message is the one input without a fixed width.
    row->addWidget(m_message, 1);
    row->addWidget(m_add);
    layout->addLayout(row);
    auto* note = PanelWidgets::lines(0, TextStyle::caption2, this);
    note->setObjectName(QStringLiteral("commentNote"));
    note->setSource(
        "Comments stay local by default. Publishing to GitHub is available only through the separate "
        "one-time PR comment approval below.");
    WorkbenchStyle::setForeground(*note, Tint::secondary);
    layout->addWidget(note);

    bindPicker<WorkbenchField::diffCommentSeverity>(*m_severity);
    bindPicker<WorkbenchField::diffCommentSide>(*m_side);
    bindText<WorkbenchField::diffCommentLine>(*m_line);
    bindText<WorkbenchField::diffCommentMessage>(*m_message);
    // Kept last, since refresh uses m_add and the inputs should be bound by then.
    refreshAll();
}

void ReviewCommentEditor::refresh(const WorkbenchFieldSet&) {
    const auto& state = viewModel().state();
    // Needs a selected file and a message with something besides white space: a message of three
    // blanks leaves the button disabled. The line is not checked here.
    m_add->setEnabled(!state.selectedDiffFile.empty() && !trimmed(state.diffCommentMessage).empty());
}

}  // namespace tolvarine
