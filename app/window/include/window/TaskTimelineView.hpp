// The middle column of the main window: the ten stages of a task in their fixed order. The row of the
// task's stage carries the filled circle; the row the user picked is tinted. Picking a row (click, Enter
// or Space; Up and Down move between rows) sets the selection and reports the pick, also when it was
// already selected. It never changes the task.
#pragma once

#include "foundation/TaskRunState.hpp"

#include <QWidget>

#include <vector>

namespace tolvarine {

class TaskTimelineRow;
class WorkbenchText;

class TaskTimelineView : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 12;

    explicit TaskTimelineView(QWidget* parent = nullptr);

    /// The task's stage (`taskRun.state`): the row that carries the filled circle.
    void setTaskState(TaskRunState state);
    TaskRunState taskState() const { return m_taskState; }
    /// The highlighted stage; emits nothing.
    void setSelection(TaskRunState state);
    TaskRunState selection() const { return m_selection; }

    TaskTimelineRow* row(TaskRunState state) const;
    WorkbenchText* heading() const { return m_heading; }

signals:
    /// A row was picked: the selection is already set to it.
    void selected(tolvarine::TaskRunState state);

private:
    void pick(TaskRunState state);
    void moveFocus(TaskRunState from, int step);

    WorkbenchText* m_heading;
    std::vector<TaskTimelineRow*> m_rows;
    TaskRunState m_taskState = TaskRunState::intake;
    TaskRunState m_selection = TaskRunState::intake;
};

}  // namespace tolvarine
