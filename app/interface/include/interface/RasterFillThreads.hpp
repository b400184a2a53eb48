// Qt's raster painter splits every fill of more than about a hundred lines (a tall frame's edge, a scroll bar's
// groove, a gradient) into segments of 64 lines and hands them to the application's global thread pool, one helper
// for each processor, then waits for all of them. The segments are tiny, so a frame pays mostly for waking helpers
// and waiting for them: on a virtual machine a quarter of a frame's drawing went there, and a scroll bar alone took
// 1.3–2 ms. One helper, kept alive, gets the same fills for one wake-up and one hand-back each.
#pragma once

namespace tolvarine {

/// Call once, after the application object exists. The workbench gives the global pool no work of its own.
void keepRasterFillsOnOneHelper();

}  // namespace tolvarine
