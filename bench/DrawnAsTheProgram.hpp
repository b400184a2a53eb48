// For the benchmarks that draw panels without the whole program: the program's own setup of its drawing (its
// style, its raster fills), so that the drawing measured is the drawing the user gets.
#pragma once

#include "interface/RasterFillThreads.hpp"
#include "interface/WorkbenchFusionStyle.hpp"

#include <QApplication>

namespace tolvarine::bench {

/// Call once, after the application object exists.
inline void drawAsTheProgramDoes() {
    keepRasterFillsOnOneHelper();
    QApplication::setStyle(new WorkbenchFusionStyle());
}

}  // namespace tolvarine::bench
