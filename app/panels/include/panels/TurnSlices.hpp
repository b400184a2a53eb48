// Work on many new items (rows or cards to build) done a slice at a time over turns of the event loop, so that no
// turn holds the GUI thread long. The one pacing of the window's and the panels' long lists: keyed rows and cards use
// it through SlicedRows.
// Each slice takes as many items as its time budget allows, judged by what the items of the slices before cost:
// the GUI thread's processor time from the start of one turn of slices to the start of the next, so that the layout
// and the drawing of what a slice built count too, and the waits between turns do not. The owner asks `allowance()`
// at the start of a slice, builds that many at most and says with `sliced` how many it built and whether more wait;
// a later slice then runs by itself in a later turn, after the layout and drawing of this one.
// Lists that slice side by side after one change (a section's rows, lines and runs) share one TurnBudget: their
// slices run in one turn, one after the other in the order they joined, within one budget for all of them, and a
// list whose next item no longer fits waits for the next turn.
// An owner that says how long making its items took (`sliced` with the items' time) has the rest of its turns'
// cost counted apart, as the slice's fixed cost: the layout and drawing of all that holds the list, which grows
// with the list, not with the slice. When that alone passes the budget, a slice takes as many items as keep it to a
// third of the turn: a long list then needs turns in proportion to its length, and its whole time grows with its
// length rather than with its square, while each of its turns takes longer (a budget of nothing keeps one item a
// turn). The items of one slice still take no more than the budget. The layouts and the drawing a slice asks for run
// right after it, before any input, so they and the slice are one step for the user: where the fixed cost leaves
// room within a frame, a slice takes items that keep that step within one and a half budgets.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace tolvarine {

class TurnSlices;

/// The turns in which the slices of one or more lists run, and the time each turn may take.
class TurnBudget : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    /// `budget`: a turn's share for the slices' items with their layout and drawing.
    explicit TurnBudget(Clock::duration budget, QObject* parent = nullptr);

    /// True while a list that shares these turns has items waiting.
    bool pending() const;

    /// The turns the cards of the panels share, made on first use and owned by the application: a change that
    /// leaves many panels with cards to build (a switch to another project) builds them within one budget a turn.
    static TurnBudget* panels();

private:
    friend class TurnSlices;

    void join(TurnSlices& slices);
    void leave(TurnSlices& slices);
    /// `slices` has items waiting: a turn comes, now or after the one already due.
    void want(TurnSlices& slices);
    /// `slices` built outside a turn (from a refresh) and has more waiting: that work is measured as a turn.
    void builtOutside(TurnSlices& slices, std::size_t built, Clock::duration start);
    void turn();
    /// What the turn that ended now cost, shared among the lists that built in it by their own time.
    void measure(Clock::duration now);

    Clock::duration m_budget;
    std::vector<TurnSlices*> m_members;
    QTimer m_timer;
    /// The thread's processor time when the last turn started.
    Clock::duration m_turnStart{};
    /// The turn starting now follows one that built: the time between them is what it cost.
    bool m_measuring = false;
    bool m_inTurn = false;
};

class TurnSlices : public QObject {
    Q_OBJECT

public:
    using Clock = TurnBudget::Clock;

    /// `slice` runs the next slice; `budget` is the time a slice may take with its layout and drawing;
    /// `firstSlice` items are built at once before anything was measured (a handful costs little), and at
    /// most `mostSlice` in any slice. With `shared`, the slices run in its turns, beside those of the other lists
    /// that share it, within its budget (`budget` is then not used).
    TurnSlices(std::function<void()> slice, Clock::duration budget, std::size_t firstSlice, std::size_t mostSlice,
               QObject* parent = nullptr, TurnBudget* shared = nullptr);
    ~TurnSlices() override;

    /// How many items the slice starting now may build: at least one.
    std::size_t allowance();
    /// The time the items of that allowance may take, as the items before cost: a slice whose items cost more
    /// stops there. Unbounded before anything was measured.
    Clock::duration itemRoom() const;
    /// The slice built `built` items; `more` when items still wait, for which the next slice is scheduled. `items`:
    /// the thread's time making them took (see threadTime), when the owner measured it.
    void sliced(std::size_t built, bool more, Clock::duration items = Clock::duration::zero());
    /// The GUI thread's processor time, the clock of the slices' costs.
    static Clock::duration threadTime();
    /// Has the allocator merge the small blocks freed since its last merge now, in the time of the slice that freed
    /// them. The C library keeps them apart and merges them all at the next larger allocation, whoever makes it:
    /// after slices that deleted a few hundred rows, a later step paid 30-70 ms for it.
    static void mergeFreedMemory();
    /// Schedules a slice for a later turn, from work outside the slices; a slice already scheduled stays.
    void schedule();
    /// True while a later slice is scheduled.
    bool pending() const { return m_pending; }
    /// True while a slice runs (not a refresh of the owner's own).
    bool slicing() const { return m_slicing; }

private:
    friend class TurnBudget;

    /// How many items fit `time`: at least one, at most a slice's.
    std::size_t fitting(Clock::duration time) const;

    std::function<void()> m_slice;
    std::size_t m_firstSlice;
    std::size_t m_mostSlice;
    QPointer<TurnBudget> m_turns;
    bool m_pending = false;
    bool m_slicing = false;
    /// Cost per item, its share of the turn's layout and drawing with it (with the items' time known: the making
    /// alone); zero before the first was measured.
    Clock::duration m_itemCost{};
    /// The rest of a turn's cost, with the items' time known.
    Clock::duration m_fixedCost{};
    /// The part of it in the slice's own step (the list's bookkeeping and layout around its new items).
    Clock::duration m_ownCost{};
    /// The time the items of the slice now or last run took to make; zero when not known.
    Clock::duration m_itemTime{};
    /// Of the slice now or last run: its allowance, when it started, its own time, and what it built.
    std::size_t m_allowance = 0;
    Clock::duration m_sliceStart{};
    Clock::duration m_sliceTime{};
    std::size_t m_built = 0;
};

}  // namespace tolvarine
