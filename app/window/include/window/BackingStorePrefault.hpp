// A window's first frame writes every page of a backing store that was allocated for it a moment before, and
// each of those pages costs a page fault on its first write: 1,125 of them for a 1280×900 window. One request
// that maps the pages ahead costs a fraction of that: on a virtual machine where a fault took about 14 µs, the
// workbench's first frame came 10 ms sooner for 2 ms spent here.
#pragma once

class QWidget;

namespace tolvarine {

/// Sizes the backing store of a shown top-level window as its first frame will, and maps its pages in ahead of
/// that frame. Maps nothing for a hidden window, on a platform whose store is not an image in this process's memory,
/// for a scaled window (whose store shows its image only from the first frame on), or where the system refuses.
void prefaultBackingStore(QWidget& window);

}  // namespace tolvarine
