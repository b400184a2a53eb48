// The new review comment of the diff review: severity, side, line and message, bound to the hub's fields of
// the new comment, and the button that adds it. A picked patch line fills the line and side; an add empties
// the message and keeps the rest, so the next comment on the same line needs only its text.
#pragma once

#include "panels/PanelView.hpp"

namespace tolvarine {

class WorkbenchButton;
class WorkbenchPicker;
class WorkbenchTextField;

class ReviewCommentEditor : public PanelView {
    Q_OBJECT

public:
    explicit ReviewCommentEditor(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    WorkbenchPicker* severityPicker() const { return m_severity; }
    WorkbenchPicker* sidePicker() const { return m_side; }
    WorkbenchTextField* lineField() const { return m_line; }
    WorkbenchTextField* messageField() const { return m_message; }
    WorkbenchButton* addButton() const { return m_add; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    WorkbenchPicker* m_severity;
    WorkbenchPicker* m_side;
    WorkbenchTextField* m_line;
    WorkbenchTextField* m_message;
    WorkbenchButton* m_add;
};

}  // namespace tolvarine
