// The detail column's content: the header bar, then the twenty views of the task flow and the sync panel
// in their fixed order, and where each of the ten stages of the timeline lands: on the view, or the part of
// it, that holds the stage's action. A view whose panel is not built yet holds its section frame with its
// title, so the order, the anchors and the scrolling are already those of the finished column. The program
// builds every view after its first frame, one a turn, in display order.
#pragma once

#include "foundation/TaskRunState.hpp"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace tolvarine {

class HeaderBar;
class PanelView;
class WorkbenchDialogs;
class WorkbenchViewModel;

/// A stage of the timeline that lands on a view: at its top, or at its part of this object name.
struct StageAnchor {
    TaskRunState stage = TaskRunState::intake;
    std::string_view part;
};

struct PanelColumnEntry {
    /// The view's name, also its object name.
    std::string_view view;
    /// The titles and symbols of the section frames the view is made of, in order.
    std::vector<std::pair<std::string_view, std::string_view>> frames;
    /// The stages that land on it.
    std::vector<StageAnchor> anchors;
};

class PanelColumn : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 16;
    static constexpr int inset = 18;

    /// `whole`: every view is built at once. `afterFirstFrame`: only the header bar is built; every view holds its
    /// placeholder until buildRemaining(), so that the first frame comes sooner (the views on the first screen are
    /// built first, in the first turns after it).
    enum class Build { whole, afterFirstFrame };

    PanelColumn(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, Build build = Build::whole,
                QWidget* parent = nullptr);

    /// The twenty views in display order, then the sync panel.
    static std::span<const PanelColumnEntry> entries();

    HeaderBar* headerBar() const { return m_headerBar; }
    /// The views in display order (the header bar not included).
    const std::vector<QWidget*>& views() const { return m_views; }
    /// Where the stage lands: the view it is anchored to, or that view's part named by the anchor once the part
    /// is built. A view landed on at its top carries the stage's anchor ("task-flow-" and the stage's name).
    QWidget* anchoredView(TaskRunState stage) const;

    /// Its height at its own width: the scroll area asks for its hint at every change in the column, and a height at
    /// the hint's width would lay out every panel at that width too.
    QSize sizeHint() const override;
    /// Builds the views still held by placeholders, one a turn of the event loop, each in its placeholder's
    /// place, and the parts of a view that builds in parts one a turn after it; completed() follows the last. The
    /// column draws nothing new until the views in sight are built: its next frame shows them whole.
    void buildRemaining();
    /// Every view is built, with all its parts.
    bool complete() const;
    /// Every view that stands within `area` (in the column's coordinates) is built, with all its parts: a frame of
    /// that area shows the views themselves, not their placeholders.
    bool builtWithin(const QRect& area) const;

signals:
    void completed();

private:
    void place(std::size_t index, QWidget* view);
    void buildNext();
    /// Lets the column draw again once the views in sight are built.
    void releaseFrames();

    WorkbenchViewModel& m_viewModel;
    WorkbenchDialogs& m_dialogs;
    HeaderBar* m_headerBar;
    /// The entries whose views are still to be built, in display order.
    std::vector<std::size_t> m_pending;
    /// The view built last, when it has parts (PanelView::addPart) still to build.
    QPointer<PanelView> m_parted;
    bool m_building = false;
    /// Its frames are held while the views in sight are built (buildRemaining()).
    bool m_holdingFrames = false;
    std::vector<QWidget*> m_views;
    /// Each stage's view, by its place in display order, and its anchor.
    std::map<TaskRunState, std::pair<std::size_t, StageAnchor>> m_anchored;
};

}  // namespace tolvarine
