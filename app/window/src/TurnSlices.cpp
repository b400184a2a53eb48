#include "window/TurnSlices.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

namespace tolvarine {
namespace {

/// A window draws what changed at most every 5 ms (Qt's idle time between updates). A slice that built waits a
/// little longer before the next, so that the drawing of what it built comes first, in a turn of its own, and is
/// measured with it; a next slice at once would run before it, and the two with the drawing in one long turn.
constexpr std::chrono::milliseconds afterDrawing{6};

/// The GUI thread's processor time: what a slice, its layout and its drawing cost, without the wait above or the
/// time the thread waited for a core.
TurnSlices::Clock::duration threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<TurnSlices::Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                                   std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

TurnSlices::TurnSlices(std::function<void()> slice, Clock::duration budget, std::size_t firstSlice,
                       std::size_t mostSlice, QObject* parent)
    : QObject(parent),
      m_slice(std::move(slice)),
      m_budget(budget),
      m_firstSlice(std::max<std::size_t>(1, firstSlice)),
      m_mostSlice(std::max(m_firstSlice, mostSlice)) {
    // A timer, not a queued call: the event loop then handles the layout, drawing and input of this turn, and
    // other timers, before the next slice.
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_continuing = true;
        m_slice();
        m_continuing = false;
    });
}

std::size_t TurnSlices::allowance() {
    const auto now = threadTime();
    if (m_continuing && m_lastBuilt > 0) {
        const auto cost = (now - m_sliceStart) / static_cast<long>(m_lastBuilt);
        // The newest measure weighs most; a busy turn of other work only slows the build a little.
        m_itemCost = m_itemCost == Clock::duration::zero() ? cost : (m_itemCost + 3 * cost) / 4;
    }
    m_sliceStart = now;
    m_lastBuilt = 0;
    if (m_itemCost == Clock::duration::zero()) return m_firstSlice;
    return std::clamp<std::size_t>(static_cast<std::size_t>(m_budget / m_itemCost), 1, m_mostSlice);
}

void TurnSlices::schedule() {
    if (m_timer.isActive()) return;
    // A new run of slices: the first one has no slice before it to measure.
    m_lastBuilt = 0;
    m_timer.start(std::chrono::milliseconds(0));
}

void TurnSlices::sliced(std::size_t built, bool more) {
    m_lastBuilt = built;
    if (more) {
        m_timer.start(built > 0 ? afterDrawing : std::chrono::milliseconds(0));
    } else {
        m_timer.stop();
    }
}

}  // namespace tolvarine
