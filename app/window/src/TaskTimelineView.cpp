/*
 * Stacks a heading and one row for each task stage, and marks which row is the task's current
 * stage and which is selected. A click selects the stage and then emits selected(); setSelection()
 * alone emits nothing, so an owner can call it without setting off its own handler.
 */
#include "window/TaskTimelineView.hpp"

#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "window/TaskFlowStage.hpp"
#include "window/TaskTimelineRow.hpp"

#include <QVBoxLayout>

namespace tolvarine {

TaskTimelineView::TaskTimelineView(QWidget* parent) : QWidget(parent), m_heading(new WorkbenchText("Task Flow", this)) {
    setObjectName(QStringLiteral("taskTimeline"));
    m_heading->setObjectName(QStringLiteral("taskFlowHeading"));
    WorkbenchStyle::apply(*m_heading, TextStyle::headline);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(m_heading);
    for (const auto& stage : TaskFlowStage::all()) {
        auto* row = new TaskTimelineRow(stage.state, this);
        m_rows.push_back(row);
        layout->addWidget(row);
        connect(row, &QAbstractButton::clicked, this, [this, state = stage.state] { pick(state); });
        connect(row, &TaskTimelineRow::moveRequested, this,
                [this, state = stage.state](int step) { moveFocus(state, step); });
    }
    layout->addStretch();
    // Both setters walk m_rows, so they run after the loop to give the new rows the members'
    // starting values.
    setTaskState(m_taskState);
    setSelection(m_selection);
    // Rows in stage order for Tab as well as for the arrows.
    for (std::size_t index = 1; index < m_rows.size(); ++index) setTabOrder(m_rows[index - 1], m_rows[index]);
}

void TaskTimelineView::setTaskState(TaskRunState state) {
    m_taskState = state;
    for (auto* row : m_rows) row->setCurrentStage(row->stage() == state);
}

void TaskTimelineView::setSelection(TaskRunState state) {
    m_selection = state;
    for (auto* row : m_rows) row->setSelectedStage(row->stage() == state);
}

TaskTimelineRow* TaskTimelineView::row(TaskRunState state) const {
    // The rows were added in the table's order, so the state's number is the index.
    return m_rows[static_cast<std::size_t>(state)];
}

void TaskTimelineView::pick(TaskRunState state) {
    setSelection(state);
    emit selected(state);
}

void TaskTimelineView::moveFocus(TaskRunState from, int step) {
    const auto index = static_cast<int>(from) + step;
    // Up from the first row gives -1 and Down from the tenth gives 10: the focus stays put instead
    // of wrapping. The selection does not follow the focus.
    if (index < 0 || index >= static_cast<int>(m_rows.size())) return;
    m_rows[static_cast<std::size_t>(index)]->setFocus(Qt::OtherFocusReason);
}

}  // namespace tolvarine
