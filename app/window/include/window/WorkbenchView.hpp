// The main window's root view: three columns in a splitter (the project sidebar, the task-flow timeline,
// and the scrolling detail column with the header bar and the panels). Picking a stage in the timeline
// scrolls the detail column so that the stage's panel starts at the top of the visible area; when the task
// moves to another stage the timeline's highlight follows it without scrolling, and panels that grow or shrink
// above the user's place do not move it (AnchoredScrollArea). On its first show it highlights the task's stage and
// checks the project's documentation.
#pragma once

#include "foundation/TaskRunState.hpp"
#include "state/WorkbenchField.hpp"
#include "window/AnchoredScrollArea.hpp"
#include "window/PanelColumn.hpp"

#include <QWidget>

class QPropertyAnimation;
class QSplitter;

namespace tolvarine {

class SidebarView;
class TaskTimelineView;
class WorkbenchDialogs;
class WorkbenchViewModel;

class WorkbenchView : public QWidget {
    Q_OBJECT

public:
    static constexpr int scrollDurationMilliseconds = 200;
    static constexpr int timelineInset = 16;

    WorkbenchView(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs,
                  PanelColumn::Build build = PanelColumn::Build::whole, QWidget* parent = nullptr);

    TaskRunState selectedTaskFlowState() const { return m_selectedTaskFlowState; }

    /// Scrolls the detail column, animated, until the stage's anchored view starts at the top of the
    /// visible area (or the column's end is reached).
    void scrollToStage(TaskRunState stage);
    /// Where scrolling to the stage ends: the anchored view's top, clamped to the scroll range.
    int scrollTarget(TaskRunState stage) const;

    /// What a frame drawn now shows is ready for use: the project's records have arrived, the header's buttons are
    /// enabled, and every view in the visible part of the detail column is built and shows them.
    bool isReadyForUse() const;

    QSplitter* splitter() const { return m_splitter; }
    SidebarView* sidebar() const { return m_sidebar; }
    TaskTimelineView* timeline() const { return m_timeline; }
    AnchoredScrollArea* detail() const { return m_detail; }
    PanelColumn* column() const { return m_column; }
    QPropertyAnimation* scrollAnimation() const { return m_scrollAnimation; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh(const WorkbenchFieldSet& fields);
    void setSelectedTaskFlowState(TaskRunState state);

    WorkbenchViewModel& m_viewModel;
    QSplitter* m_splitter;
    SidebarView* m_sidebar;
    TaskTimelineView* m_timeline;
    AnchoredScrollArea* m_detail;
    PanelColumn* m_column;
    QPropertyAnimation* m_scrollAnimation;
    TaskRunState m_selectedTaskFlowState = TaskRunState::intake;
    TaskRunState m_shownTaskState;
    bool m_shown = false;
};

}  // namespace tolvarine
