// A window's first frame writes every page of a backing store that was allocated for it a moment before, and the
// first write to a page is slow: 1,266 pages for a 1440×900 window, which cost the first frame 8–17 ms on a
// virtual machine where a first write took 6–14 µs, even with the pages mapped ahead. The store is allocated at the
// window's native creation; made while the window is still being built, its pages are written on a worker, beside
// the build.
#pragma once

#include <QObject>

#include <thread>

class QWidget;

namespace tolvarine {

/// Prepares the backing store of a top-level window that is not shown yet, for its first frame: makes the
/// window's native surface, sizes the store as the frame will (the window's size now), and writes each page of its
/// image once on a worker (each byte written back as it was read). Nothing draws into a store before its window is
/// shown and exposed: the worker is joined by `wait()`, at the latest when the window is shown, resized, exposed,
/// hidden or asked to update or its surface changes, and when this object goes, which must be before the window.
/// Prepares nothing for a shown window, one without a size, one on a platform whose store is not an image in this
/// process's memory, or a scaled one (whose store shows its image only from the first frame on).
class BackingStorePrefault final : public QObject {
public:
    explicit BackingStorePrefault(QWidget& window);
    ~BackingStorePrefault() override;

    BackingStorePrefault(const BackingStorePrefault&) = delete;
    BackingStorePrefault& operator=(const BackingStorePrefault&) = delete;

    /// True until the worker was joined.
    bool preparing() const { return m_worker.joinable(); }
    void wait();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::thread m_worker;
};

}  // namespace tolvarine
