/*
 * Makes the labels, buttons, rows and grids the panels are put together from. A function that
 * takes a parent passes it to the new widget, which Qt then deletes with that parent. The text
 * helpers build on each other: cardTitle takes its label from lines() and then has setWeight
 * change the font.
 */
#include "panels/PanelWidgets.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchButton.hpp"
#include "panels/AdaptiveGridLayout.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace tolvarine {

// The view must not have a layout yet: Qt keeps the one a widget already has and refuses a second.
SectionPanel* PanelWidgets::frame(QWidget& view, std::string title, std::string systemImage) {
    auto* layout = new QVBoxLayout(&view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new SectionPanel(std::move(title), std::move(systemImage), &view);
    layout->addWidget(panel);
    return panel;
}

WorkbenchText* PanelWidgets::fixedText(std::string source, TextStyle style, QWidget* parent) {
    auto* text = new WorkbenchText(std::move(source), parent);
    WorkbenchStyle::apply(*text, style);
    return text;
}

ElidingLabel* PanelWidgets::lines(int maximumLines, TextStyle style, QWidget* parent, TextDesign design) {
    auto* label = new ElidingLabel(maximumLines, ElidingLabel::Elision::tail, parent);
    WorkbenchStyle::apply(*label, style, design);
    return label;
}

ElidingLabel* PanelWidgets::cardTitle(QFont::Weight weight, QWidget* parent) {
    // A wrapped label of Qt's own lays its text out again at every width its layouts ask about; this one
    // keeps what it measured.
    auto* title = lines(2, TextStyle::body, parent);
    title->setObjectName(QStringLiteral("title"));
    setWeight(*title, weight);
    return title;
}

// Changes the weight alone, on a copy of the font the widget has at that moment, so it comes after
// the text style: in cardTitle, lines() has applied the style before.
void PanelWidgets::setWeight(QWidget& widget, QFont::Weight weight) {
    QFont font = widget.font();
    font.setWeight(weight);
    widget.setFont(font);
}

WorkbenchButton* PanelWidgets::symbolButton(std::string source, std::string_view symbol, const char* name,
                                            std::function<void()> action, QWidget* parent) {
    auto* button = new WorkbenchButton(std::move(source), std::move(action), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(SystemSymbol::icon(symbol));
    return button;
}

QFrame* PanelWidgets::divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// No parent is passed: the grid is the caller's until it is added to a layout or set on a widget.
AdaptiveGridLayout* PanelWidgets::statusGrid(int minimumColumnWidth) {
    return new AdaptiveGridLayout(minimumColumnWidth, std::nullopt, 16, 4);
}

StatusRow* PanelWidgets::statusRow(std::string label, TextMode valueMode, QWidget* parent) {
    auto* row = new StatusRow(std::move(label), std::string(), valueMode, parent);
    // Free-form values may be long; counts and words are not, and a wrapped label costs every layout pass.
    row->value()->setWordWrap(valueMode == TextMode::verbatim);
    return row;
}

// Made directly, though its mode is verbatim: statusRow would turn word wrap on for that mode.
StatusRow* PanelWidgets::countRow(std::string label, QWidget* parent) {
    return new StatusRow(std::move(label), std::string(), TextMode::verbatim, parent);
}

// Compares the label's source, not the text on display. The first match wins when two rows share a
// label, and no match gives null, which the caller has to check.
StatusRow* PanelWidgets::rowLabelled(const std::vector<StatusRow*>& rows, std::string_view label) {
    for (StatusRow* row : rows) {
        if (row->label()->source() == label) return row;
    }
    return nullptr;
}

}  // namespace tolvarine
