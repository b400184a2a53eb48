// For the benchmarks that build the window's parts without the whole program: the program's own style, so that the
// drawing measured is the drawing the user's program does.
#pragma once

#include "interface/WorkbenchFusionStyle.hpp"

#include <QApplication>

namespace tolvarine::bench {

/// Call once, after the application object exists.
inline void drawAsTheProgramDoes() {
    QApplication::setStyle(new WorkbenchFusionStyle());
}

}  // namespace tolvarine::bench
