// Work on many new items (rows or cards to build) done a slice at a time over turns of the event loop, so that no
// turn holds the GUI thread long. The one pacing of the window's long lists: keyed rows use it through SlicedRows.
// Each slice takes as many items as its time budget allows, judged by what the items of the slices before cost:
// the GUI thread's processor time from the start of one slice to the start of the next, so that the layout and the
// drawing of what a slice built count too, and the waits between turns do not. The owner asks `allowance()` at the
// start of a slice, builds that many at most and says with `sliced` how many it built and whether more wait; a later
// slice then runs by itself in a later turn, after the layout and drawing of this one.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>

namespace tolvarine {

class TurnSlices : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    /// `slice` runs the next slice; `budget` is the time a slice may take with its layout and drawing;
    /// `firstSlice` items are built at once before anything was measured (a handful costs little), and at
    /// most `mostSlice` in any slice.
    TurnSlices(std::function<void()> slice, Clock::duration budget, std::size_t firstSlice, std::size_t mostSlice,
               QObject* parent = nullptr);

    /// How many items the slice starting now may build: at least one.
    std::size_t allowance();
    /// The slice built `built` items; `more` when items still wait, for which the next slice is scheduled.
    void sliced(std::size_t built, bool more);
    /// Schedules a slice for a later turn, from work outside the slices; a slice already scheduled stays.
    void schedule();
    /// True while a later slice is scheduled.
    bool pending() const { return m_timer.isActive(); }
    /// True while a slice runs (not a refresh of the owner's own).
    bool slicing() const { return m_continuing; }

private:
    std::function<void()> m_slice;
    Clock::duration m_budget;
    std::size_t m_firstSlice;
    std::size_t m_mostSlice;
    QTimer m_timer;
    /// Cost per item of the slices so far; zero before the first was measured.
    Clock::duration m_itemCost{};
    /// The thread's processor time when the last slice started.
    Clock::duration m_sliceStart{};
    std::size_t m_lastBuilt = 0;
    /// The slice starting now follows the last one: the time between them is what the last one cost.
    bool m_continuing = false;
};

}  // namespace tolvarine
