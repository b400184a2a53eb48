#include "panels/TurnSlices.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace tolvarine {
namespace {

/// A window draws what changed in a posted event, which the event loop's next pass handles before its timers. A
/// turn that built has the next one wait a millisecond, so that the drawing of what it built comes first, in a step
/// of its own, and is measured with it. A timer due at once can be run in the very pass that ran the timer starting
/// it, before that drawing, and several turns would then be one long step; a longer wait only leaves the list half
/// built for longer.
constexpr std::chrono::milliseconds afterDrawing{1};

/// The newest measure weighs most; a busy turn of other work only slows the build a little.
TurnBudget::Clock::duration smoothed(TurnBudget::Clock::duration kept, TurnBudget::Clock::duration measured) {
    return kept == TurnBudget::Clock::duration::zero() ? measured : (kept + 3 * measured) / 4;
}

}  // namespace

/// The GUI thread's processor time: what a slice, its layout and its drawing cost, without the wait between turns
/// or the time the thread waited for a core.
TurnSlices::Clock::duration TurnSlices::threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                       std::chrono::nanoseconds(now.tv_nsec));
}

void TurnSlices::mergeFreedMemory() {
    // A block too large for the small blocks' lists and caches makes the C library merge the freed small blocks
    // first; volatile, so that the compiler keeps the pair it could drop otherwise.
    void* volatile block = std::malloc(4096);
    std::free(block);
}

TurnBudget::TurnBudget(Clock::duration budget, QObject* parent) : QObject(parent), m_budget(budget) {
    // A timer, not a queued call: the event loop then handles the layout, drawing and input of this turn, and
    // other timers, before the next turn.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TurnBudget::turn);
}

TurnBudget* TurnBudget::panels() {
    static QPointer<TurnBudget> shared;
    if (shared.isNull()) shared = new TurnBudget(std::chrono::milliseconds(8), QCoreApplication::instance());
    return shared;
}

bool TurnBudget::pending() const {
    return std::any_of(m_members.begin(), m_members.end(), [](const TurnSlices* member) { return member->m_pending; });
}

void TurnBudget::join(TurnSlices& slices) {
    m_members.push_back(&slices);
}

void TurnBudget::leave(TurnSlices& slices) {
    std::erase(m_members, &slices);
}

void TurnBudget::want(TurnSlices& slices) {
    slices.m_pending = true;
    // Within a turn, the turn itself schedules the next when it ends.
    if (m_inTurn || m_timer.isActive()) return;
    // A new run of turns: the first one has no turn before it to measure. It comes after the drawing of what the
    // change that asked for it showed, not with it in one long turn.
    m_measuring = false;
    m_timer.start(afterDrawing);
}

void TurnBudget::builtOutside(TurnSlices& slices, std::size_t built, Clock::duration start) {
    slices.m_pending = true;
    if (m_inTurn || m_timer.isActive()) return;
    for (TurnSlices* member : m_members) member->m_built = 0;
    slices.m_built = built;
    slices.m_sliceTime = TurnSlices::threadTime() - start;
    m_turnStart = start;
    m_measuring = true;
    m_timer.start(afterDrawing);
}

void TurnBudget::measure(Clock::duration now) {
    Clock::duration own{};
    std::size_t lists = 0;
    for (const TurnSlices* member : m_members) {
        if (member->m_built == 0) continue;
        own += member->m_sliceTime;
        ++lists;
    }
    if (lists == 0) return;
    const auto turn = now - m_turnStart;
    for (TurnSlices* member : m_members) {
        if (member->m_built == 0) continue;
        // The turn's layout and drawing go to each list by the time its own slice took.
        const auto share = own > Clock::duration::zero() ? turn * member->m_sliceTime.count() / own.count()
                                                         : turn / static_cast<long>(lists);
        const auto built = static_cast<long>(member->m_built);
        if (member->m_itemTime > Clock::duration::zero() && member->m_itemTime <= share) {
            member->m_itemCost = smoothed(member->m_itemCost, member->m_itemTime / built);
            member->m_fixedCost = smoothed(member->m_fixedCost, share - member->m_itemTime);
            member->m_ownCost = smoothed(member->m_ownCost,
                                         std::max(Clock::duration::zero(), member->m_sliceTime - member->m_itemTime));
        } else {
            member->m_itemCost = smoothed(member->m_itemCost, share / built);
            member->m_fixedCost = Clock::duration::zero();
            member->m_ownCost = Clock::duration::zero();
        }
    }
}

void TurnBudget::turn() {
    const auto now = TurnSlices::threadTime();
    if (m_measuring) measure(now);
    m_turnStart = now;
    auto left = m_budget;
    bool built = false;
    // A list may go, or another join, while a slice runs; so may these turns, with the one list they served.
    const QPointer<TurnBudget> alive(this);
    std::vector<QPointer<TurnSlices>> members(m_members.begin(), m_members.end());
    for (TurnSlices* member : m_members) member->m_built = 0;
    m_inTurn = true;
    for (const auto& member : members) {
        if (member.isNull() || !member->m_pending) continue;
        const auto one = member->m_itemCost;
        // Whatever a turn holds, it builds something; after that, a list whose next item does not fit waits, and
        // so does one whose cost is not known yet (its first items, drawn for the first time, may cost a frame).
        if (built && (one == Clock::duration::zero() || member->m_fixedCost + one > left)) continue;
        member->m_pending = false;
        member->m_allowance = one == Clock::duration::zero() ? member->m_firstSlice : member->fitting(left);
        member->m_itemTime = Clock::duration::zero();
        member->m_sliceStart = TurnSlices::threadTime();
        member->m_slicing = true;
        member->m_slice();
        if (alive.isNull()) return;
        if (member.isNull()) continue;
        member->m_slicing = false;
        member->m_sliceTime = TurnSlices::threadTime() - member->m_sliceStart;
        if (member->m_built == 0) continue;
        built = true;
        // Before its cost is known, a list's layout and drawing are taken to cost what its slice did. A slice that
        // took longer than its items were thought to leaves that much less to the lists after it: the turn is the
        // user's wait, whatever the estimate was.
        const auto estimated = one == Clock::duration::zero()
                                   ? 2 * member->m_sliceTime
                                   : member->m_fixedCost + one * static_cast<long>(member->m_built);
        left -= std::max(estimated, member->m_sliceTime + member->m_fixedCost - member->m_ownCost);
    }
    m_inTurn = false;
    const bool more = pending();
    m_measuring = built && more;
    if (more) m_timer.start(built ? afterDrawing : std::chrono::milliseconds(0));
}

TurnSlices::TurnSlices(std::function<void()> slice, Clock::duration budget, std::size_t firstSlice,
                       std::size_t mostSlice, QObject* parent, TurnBudget* shared)
    : QObject(parent),
      m_slice(std::move(slice)),
      m_firstSlice(std::max<std::size_t>(1, firstSlice)),
      m_mostSlice(std::max(m_firstSlice, mostSlice)),
      m_turns(shared != nullptr ? shared : new TurnBudget(budget, this)) {
    m_turns->join(*this);
}

TurnSlices::~TurnSlices() {
    if (!m_turns.isNull()) m_turns->leave(*this);
}

std::size_t TurnSlices::fitting(Clock::duration time) const {
    const auto byBudget = static_cast<std::size_t>(std::max<long>(0, (time - m_fixedCost) / m_itemCost));
    std::size_t items = std::clamp<std::size_t>(byBudget, 1, m_mostSlice);
    // A fixed cost past the whole budget. The layouts and the drawing a slice asks for are posted events, which the
    // event loop handles right after it, before any input or timer: the user waits for the slice and the whole
    // fixed cost as one step. Where that cost leaves a quarter budget's items room within a frame (two budgets),
    // the items keep the step within one and a half budgets, or take that quarter. A fixed cost past that is a long
    // list's layout, which no slice keeps within a frame: items enough that it is at most a third of the turn, as
    // long as their time keeps within the budget and the slice's own part of the step, with its items, within one
    // and a half budgets (items differ in cost by their texts, by a third and more), so that the list's turns grow
    // with its length and its whole time does not grow with its square.
    const auto budget = m_turns.isNull() ? Clock::duration::zero() : m_turns->m_budget;
    if (budget > Clock::duration::zero() && m_fixedCost > budget) {
        const auto room = m_fixedCost + budget / 4 <= 2 * budget
                              ? std::max(budget + budget / 2 - m_fixedCost, budget / 4)
                              : std::clamp(budget + budget / 2 - m_ownCost, budget / 4, budget);
        const auto fit = static_cast<std::size_t>(room / m_itemCost);
        items = std::max(items, std::min(static_cast<std::size_t>(m_fixedCost / (2 * m_itemCost)), fit));
    }
    return items;
}

std::size_t TurnSlices::allowance() {
    if (m_slicing) return m_allowance;
    // Outside a slice (the owner's refresh): a slice's worth, measured as a turn when more is left.
    m_itemTime = Clock::duration::zero();
    m_sliceStart = threadTime();
    m_allowance = m_itemCost == Clock::duration::zero() || m_turns.isNull() ? m_firstSlice : fitting(m_turns->m_budget);
    return m_allowance;
}

TurnSlices::Clock::duration TurnSlices::itemRoom() const {
    if (m_itemCost == Clock::duration::zero()) return Clock::duration::max();
    return m_itemCost * static_cast<long>(m_allowance);
}

void TurnSlices::sliced(std::size_t built, bool more, Clock::duration items) {
    m_itemTime = items;
    if (m_slicing) {
        m_built = built;
        m_pending = more;
        return;
    }
    m_pending = false;
    if (!more || m_turns.isNull()) return;
    if (built > 0) {
        m_turns->builtOutside(*this, built, m_sliceStart);
    } else {
        m_turns->want(*this);
    }
}

void TurnSlices::schedule() {
    if (m_pending || m_turns.isNull()) return;
    m_turns->want(*this);
}

}  // namespace tolvarine
