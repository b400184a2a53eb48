/*
 * Lays out the workbench as three columns in a splitter: the sidebar, the task timeline and the
 * detail column of panels. A stage picked in the timeline scrolls the detail column to that
 * stage's view, while a stage the task itself reaches only moves the timeline's marks. Two states
 * are kept for this: the stage highlighted, and the task's stage last shown, against which
 * refresh() recognises a real change.
 */
#include "window/WorkbenchView.hpp"

#include "interface/WorkbenchButton.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "window/AnchoredScrollArea.hpp"
#include "window/HeaderBar.hpp"
#include "window/PanelColumn.hpp"
#include "window/SidebarView.hpp"
#include "window/TaskTimelineView.hpp"

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

namespace tolvarine {

// The three columns' views are created without a parent; the scroll areas, the layout and the
// splitter adopt them below and so own them.
WorkbenchView::WorkbenchView(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, PanelColumn::Build build,
                             QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_splitter(new QSplitter(Qt::Horizontal, this)),
      m_sidebar(new SidebarView(viewModel)),
      m_timeline(new TaskTimelineView()),
      m_detail(new AnchoredScrollArea()),
      m_column(new PanelColumn(viewModel, dialogs, build)),
      m_scrollAnimation(new QPropertyAnimation(this)),
      m_shownTaskState(viewModel.state().taskRun.state) {
    setObjectName(QStringLiteral("workbenchView"));
    m_splitter->setObjectName(QStringLiteral("workbenchSplitter"));
    m_splitter->setChildrenCollapsible(false);

    // The sidebar and the timeline scroll on their own when the window is too low for them.
    auto* sidebarScroll = new QScrollArea();
    sidebarScroll->setObjectName(QStringLiteral("sidebarColumn"));
    sidebarScroll->setWidget(m_sidebar);
    sidebarScroll->setWidgetResizable(true);
    sidebarScroll->setFrameShape(QFrame::NoFrame);
    sidebarScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebarScroll->setMinimumWidth(SidebarView::minimumWidth);

    auto* timelineInner = new QWidget();
    auto* timelineLayout = new QVBoxLayout(timelineInner);
    timelineLayout->setContentsMargins(timelineInset, timelineInset, timelineInset, timelineInset);
    timelineLayout->addWidget(m_timeline);
    auto* timelineScroll = new QScrollArea();
    timelineScroll->setObjectName(QStringLiteral("timelineColumn"));
    timelineScroll->setWidget(timelineInner);
    timelineScroll->setWidgetResizable(true);
    timelineScroll->setFrameShape(QFrame::NoFrame);
    timelineScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the horizontal bar off, a column narrower than its content would cut the rows with no
    // way to reach the rest. The width is read after the timeline is in the layout, so that it
    // counts.
    timelineScroll->setMinimumWidth(timelineInner->minimumSizeHint().width());

    // The detail column on the text background, edge to edge.
    m_detail->setObjectName(QStringLiteral("detailColumn"));
    m_detail->setWidget(m_column);
    m_detail->setWidgetResizable(true);
    m_detail->setFrameShape(QFrame::NoFrame);
    m_detail->setBackgroundRole(QPalette::Base);
    m_detail->viewport()->setBackgroundRole(QPalette::Base);
    m_column->setBackgroundRole(QPalette::Base);
    m_column->setAutoFillBackground(true);
    // A bar that is always there keeps the viewport's width the same whether or not the column
    // overflows, so the panels are not laid out anew when it would appear.
    m_detail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_splitter->addWidget(sidebarScroll);
    m_splitter->addWidget(timelineScroll);
    m_splitter->addWidget(m_detail);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 0);
    // Only the detail column has a stretch factor, so it takes the width gained when the window
    // grows.
    m_splitter->setStretchFactor(2, 1);
    m_splitter->setSizes({280, 210, 900});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    m_scrollAnimation->setTargetObject(m_detail->verticalScrollBar());
    m_scrollAnimation->setPropertyName("value");
    m_scrollAnimation->setDuration(scrollDurationMilliseconds);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);

    // This selection holds until the first showEvent() replaces it with the task's stage.
    m_timeline->setTaskState(m_shownTaskState);
    m_timeline->setSelection(m_selectedTaskFlowState);
    // The timeline has already moved its own highlight when this arrives, so the stage is only
    // recorded before scrolling.
    connect(m_timeline, &TaskTimelineView::selected, this, [this](TaskRunState stage) {
        m_selectedTaskFlowState = stage;
        scrollToStage(stage);
    });
    connect(&m_viewModel, &WorkbenchViewModel::changed, this, &WorkbenchView::refresh);
}

// A position in the column equals the bar value that brings it to the top of the viewport. Stages
// near the end stop at the maximum: with a column 2000 high in a viewport of 800 the bar ends at
// 1200, so a view at 1500 gives 1200.
int WorkbenchView::scrollTarget(TaskRunState stage) const {
    const QWidget* view = m_column->anchoredView(stage);
    const int top = view->mapTo(m_column, QPoint(0, 0)).y();
    const QScrollBar* bar = m_detail->verticalScrollBar();
    return std::clamp(top, bar->minimum(), bar->maximum());
}

void WorkbenchView::scrollToStage(TaskRunState stage) {
    // Stopping first lets a pick made during a scroll start from where the bar stands now, not
    // from the old start. The target is computed once, here.
    m_scrollAnimation->stop();
    m_scrollAnimation->setStartValue(m_detail->verticalScrollBar()->value());
    m_scrollAnimation->setEndValue(scrollTarget(stage));
    m_scrollAnimation->start();
}

// TolvarineApp asks this at the frames it watches until the answer is first true, so it should
// stay cheap and change nothing.
bool WorkbenchView::isReadyForUse() const {
    if (m_viewModel.isLoadingProject()) return false;
    const HeaderBar* header = m_column->headerBar();
    for (const WorkbenchButton* button :
         {header->chooseProjectButton(), header->refreshButton(), header->checkDocsButton()}) {
        if (!button->isEnabled()) return false;
    }
    const QWidget* viewport = m_detail->viewport();
    // The visible part in the column's own coordinates: scrolled down by 300, a viewport of 900 by
    // 700 asks about the area from y 300 to 1000. Panels outside it may still be unbuilt.
    return m_column->builtWithin(QRect(m_column->mapFrom(viewport, QPoint(0, 0)), viewport->size()));
}

void WorkbenchView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window can be shown again after being hidden; without this flag that would throw away the
    // stage the user had picked.
    if (m_shown) return;
    m_shown = true;
    // The display action: once, when the window first comes on screen.
    setSelectedTaskFlowState(m_viewModel.state().taskRun.state);
    m_viewModel.refreshProjectStatus();
}

// Comparing with the last shown stage keeps the user's pick while the task run changes within one
// stage: with Plan picked during Execution, the highlight stays on Plan until the task enters
// another stage.
void WorkbenchView::refresh(const WorkbenchFieldSet& fields) {
    if (!fields.contains(WorkbenchField::taskRun)) return;
    const auto state = m_viewModel.state().taskRun.state;
    m_timeline->setTaskState(state);
    // A new stage moves the highlight; it does not scroll.
    if (state != m_shownTaskState) setSelectedTaskFlowState(state);
    m_shownTaskState = state;
}

// setSelection() emits no signal, so this path does not reach scrollToStage().
void WorkbenchView::setSelectedTaskFlowState(TaskRunState state) {
    m_selectedTaskFlowState = state;
    m_timeline->setSelection(state);
}

}  // namespace tolvarine
