// The detail column's content: the header bar, then the twenty views of the task flow and the sync panel
// in their fixed order, ten of them carrying a stage's anchor. A view whose panel is not built yet holds
// its section frame with its title, so the order, the anchors and the scrolling are already those of the
// finished column.
#pragma once

#include "foundation/TaskRunState.hpp"

#include <QWidget>

#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvarine {

class HeaderBar;
class WorkbenchDialogs;
class WorkbenchViewModel;

struct PanelColumnEntry {
    /// The view's name, also its object name.
    std::string_view view;
    /// The titles and symbols of the section frames the view is made of, in order.
    std::vector<std::pair<std::string_view, std::string_view>> frames;
    std::optional<TaskRunState> anchor;
};

class PanelColumn : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 16;
    static constexpr int inset = 18;

    PanelColumn(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, QWidget* parent = nullptr);

    /// The twenty views in display order, then the sync panel.
    static std::span<const PanelColumnEntry> entries();

    HeaderBar* headerBar() const { return m_headerBar; }
    /// The views in display order (the header bar not included).
    const std::vector<QWidget*>& views() const { return m_views; }
    /// The view carrying the stage's anchor ("task-flow-" and the stage's name).
    QWidget* anchoredView(TaskRunState stage) const { return m_anchored.at(stage); }

    /// Its height at its own width: the scroll area asks for its hint at every change in the column, and a height at
    /// the hint's width would lay out every panel at that width too.
    QSize sizeHint() const override;

private:
    HeaderBar* m_headerBar;
    std::vector<QWidget*> m_views;
    std::map<TaskRunState, QWidget*> m_anchored;
};

}  // namespace tolvarine
