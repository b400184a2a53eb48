// A fixed interface text of a section's header or hint, in the secondary tint, broken into as many lines as its
// width needs by a label that keeps its lines per width: a wrapped label of Qt's own lays its text out again
// whenever the column below it is laid out, as it is for every slice of new rows or cards.
#pragma once

#include "interface/WorkbenchStyle.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelWidgets.hpp"

#include <QWidget>

#include <string>
#include <utility>

namespace tolvarine {

inline ElidingLabel* fixedLines(std::string source, TextStyle style, QWidget* parent) {
    auto* label = PanelWidgets::lines(0, style, parent);
    label->setSource(std::move(source));
    label->setSelectable(false);
    WorkbenchStyle::setForeground(*label, Tint::secondary);
    return label;
}

}  // namespace tolvarine
