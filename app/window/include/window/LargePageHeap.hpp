// The start-up's dearest memory accesses are its first touches of fresh heap: the kernel zeroes each 4 KiB page
// in a fault of its own, about 14 µs on a virtual machine, and the window's build and first frame touch several
// megabytes of heap on the GUI thread. The heap is grown once, ahead, by a reserve, and the kernel is asked to back
// the reserve with 2 MiB pages, one fault each, where transparent huge pages are enabled on request ("madvise", the
// usual default). Elsewhere, and under a sanitizer's allocator, the reserve only sets how far the heap grows at a
// time.
#pragma once

namespace tolvarine {

/// Call first in main, before any thread starts.
void reserveHeapOnLargePages();

}  // namespace tolvarine
