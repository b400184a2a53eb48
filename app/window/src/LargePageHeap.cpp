#include "window/LargePageHeap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tolvarine {

namespace {

// Enough for the window, its first frame and an empty project's records. The allocator keeps as much free at the top
// of the heap before it gives memory back, so the reserve is not handed back and grown again as 4 KiB pages.
constexpr std::size_t reserveBytes = std::size_t{16} << 20;
constexpr std::uintptr_t largePageBytes = std::uintptr_t{2} << 20;
// Requests up to this size are served from the heap, on its large pages, not mapped one by one as 4 KiB pages (the
// allocator's own bound starts at 128 KiB). It also lets the filler below come from the heap.
constexpr int largestHeapRequest = 4 << 20;
// Room below the first large page for the allocator's bookkeeping while the heap grows: a large page whose range
// was written before the kernel was asked can only be backed by 4 KiB pages.
constexpr std::uintptr_t bookkeepingRoom = std::uintptr_t{64} << 10;

std::uintptr_t programBreak() {
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

// Holds the heap from its free top at the start up to the first large page, so that what the program allocates
// next lies on large pages. Never touched beyond its first bytes, it takes no memory. Volatile: a compiler may
// otherwise drop an allocation that nothing reads.
void* volatile filler = nullptr;

}  // namespace

void reserveHeapOnLargePages() {
    mallopt(M_TOP_PAD, static_cast<int>(reserveBytes));
    mallopt(M_MMAP_THRESHOLD, largestHeapRequest);
    const std::uintptr_t before = programBreak();
    const std::size_t freeTopBytes = mallinfo2().keepcost;
    const std::uintptr_t freeTop = before - freeTopBytes;
    // Only whole large pages can be backed by one: from the first boundary clear of the bookkeeping.
    const std::uintptr_t first = (before + bookkeepingRoom + largePageBytes - 1) & ~(largePageBytes - 1);
    // One request larger than the heap's free top makes the allocator grow the heap, by the reserve. Volatile: a
    // compiler may otherwise drop an allocation that is freed unused.
    void* volatile growth = std::malloc(freeTopBytes + 4096);
    std::free(growth);
    const std::uintptr_t after = programBreak();
    // Not the system allocator's heap (a sanitizer's), or the heap could not grow: it stays as it is.
    if (after <= first + largePageBytes) return;
    if (madvise(reinterpret_cast<void*>(first), after - first, MADV_HUGEPAGE) != 0) return;
    // Its header and the free top's after it stay below the first large page.
    constexpr std::uintptr_t headers = 64;
    filler = std::malloc(first - freeTop - headers);
}

}  // namespace tolvarine
