// The small parts the panels are built of, made one way everywhere: a view's section frame, fixed and
// free-form texts in the shared text styles and tints, dividers, and grids of status rows that wrap onto
// more lines in a narrow column rather than clip.
#pragma once

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/ElidingLabel.hpp"

#include <QFont>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QFrame;
class QWidget;

namespace tolvarine {

class AdaptiveGridLayout;
class SectionPanel;
class WorkbenchButton;

struct PanelWidgets {
    PanelWidgets() = delete;

    /// The view's one frame, filling the view.
    static SectionPanel* frame(QWidget& view, std::string title, std::string systemImage);
    /// A fixed interface text on one line, translated.
    static WorkbenchText* fixedText(std::string source, TextStyle style, QWidget* parent);
    /// A text on at most `maximumLines` lines (no limit for 0), wrapped and elided: free-form content, or a
    /// long fixed text through `ElidingLabel::setSource`.
    static ElidingLabel* lines(int maximumLines, TextStyle style, QWidget* parent,
                               TextDesign design = TextDesign::standard);
    /// A card's title: two lines at most, in `weight`.
    static ElidingLabel* cardTitle(QFont::Weight weight, QWidget* parent);
    static void setWeight(QWidget& widget, QFont::Weight weight);
    /// A button titled with an interface text, with a system symbol before it, named `name` for tests.
    static WorkbenchButton* symbolButton(std::string source, std::string_view symbol, const char* name,
                                         std::function<void()> action, QWidget* parent);
    /// A thin horizontal line.
    static QFrame* divider(QWidget* parent);
    /// A grid for status rows, as many side by side as the width holds.
    static AdaptiveGridLayout* statusGrid(int minimumColumnWidth = 150);
    /// A status row whose value wraps rather than clips.
    static StatusRow* statusRow(std::string label, TextMode valueMode, QWidget* parent);
    /// A status row of a count or a measure: shown as written, on one line.
    static StatusRow* countRow(std::string label, QWidget* parent);
    /// The first of `rows` with the label `label`; null when none has it.
    static StatusRow* rowLabelled(const std::vector<StatusRow*>& rows, std::string_view label);
};

}  // namespace tolvarine
