// For the benchmarks that build the window's parts without the whole program: the program's own setup of its heap
// and of its drawing (its style, its raster fills), so that the work measured is the work the user's program does.
#pragma once

#include "interface/RasterFillThreads.hpp"
#include "interface/WorkbenchFusionStyle.hpp"
#include "window/LargePageHeap.hpp"

#include <QApplication>

namespace tolvarine::bench {

/// Call first in main, before any thread starts: the heap reserved ahead on large pages, as the program's is.
/// Without it a benchmark pays for first touches of fresh heap that the program does not.
inline void allocateAsTheProgramDoes() {
    reserveHeapOnLargePages();
}

/// Call once, after the application object exists.
inline void drawAsTheProgramDoes() {
    keepRasterFillsOnOneHelper();
    QApplication::setStyle(new WorkbenchFusionStyle());
}

}  // namespace tolvarine::bench
