#include "LiveAgentTurn.hpp"

namespace tolvarine {

void LiveTurnFeed::stop() {
    // The callback of the request wakes the worker.
    m_stop.request_stop();
}

void LiveTurnFeed::wake() {
    {
        // Taken, so a waiter that checked before the request is waiting by the time it is woken.
        const std::lock_guard lock(m_mutex);
    }
    m_changed.notify_all();
}

bool LiveTurnFeed::awaitRoom(std::stop_token workerStop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, workerStop, [&] { return !m_batchOut || m_stop.stop_requested(); });
    if (m_batchOut || m_stop.stop_requested() || workerStop.stop_requested()) return false;
    m_batchOut = true;
    return true;
}

void LiveTurnFeed::taken() {
    {
        const std::lock_guard lock(m_mutex);
        m_batchOut = false;
    }
    m_changed.notify_all();
}

LiveAgentTurn::LiveAgentTurn(WorkbenchViewModel& hub) : m_hub(&hub) {
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(flushInterval);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] {
        if (isLive() && m_flush) m_flush();
    });
}

LiveAgentTurn::~LiveAgentTurn() {
    // A turn dropped without an end (its hub closed) leaves its worker nothing to wait for.
    m_feed->stop();
}

void LiveAgentTurn::abandon() {
    m_abandoned = true;
    m_flushTimer.stop();
    m_feed->stop();
}

void LiveAgentTurn::markDirty() {
    if (isLive() && !m_finished && !m_flushTimer.isActive()) m_flushTimer.start();
}

void LiveAgentTurn::finishWith(const End& end, const std::function<void(const End&)>& finish) {
    if (!isLive() || std::exchange(m_finished, true)) return;
    m_flushTimer.stop();
    finish(end);
}

}  // namespace tolvarine
