#include "state/WorkbenchTasks.hpp"

#include <QMetaObject>

#include <algorithm>

namespace tolvarine {

WorkbenchTasks::WorkbenchTasks(QObject* parent) : QObject(parent) {}

WorkbenchTasks::~WorkbenchTasks() {
    cancelAll();
    join();
}

bool WorkbenchTasks::claim(const std::string& claim) {
    const bool wasBusy = isBusy();
    if (!m_claims.insert(claim).second) return false;
    if (!wasBusy) emit busyChanged(true);
    return true;
}

void WorkbenchTasks::release(const std::string& claim) {
    if (m_claims.erase(claim) == 0) return;
    if (!isBusy()) emit busyChanged(false);
}

void WorkbenchTasks::stopOnCancel(std::stop_source source) {
    m_stopSources.push_back(std::move(source));
}

void WorkbenchTasks::cancelAll() {
    for (auto& worker : m_workers) worker.thread.request_stop();
    for (auto& source : m_stopSources) source.request_stop();
    m_stopSources.clear();
}

void WorkbenchTasks::join() {
    for (auto& worker : m_workers) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    m_workers.clear();
}

void WorkbenchTasks::launch(std::function<void(std::stop_token)> body) {
    const auto id = m_nextWorkerID++;
    auto& worker = m_workers.emplace_back();
    worker.id = id;
    worker.thread = std::jthread([this, id, body = std::move(body)](std::stop_token stop) {
        body(std::move(stop));
        // The worker's last act: its thread is joined on the GUI thread once it has ended.
        post([this, id] { finished(id); });
    });
}

void WorkbenchTasks::post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void WorkbenchTasks::finished(std::uint64_t workerID) {
    const auto found =
        std::find_if(m_workers.begin(), m_workers.end(), [&](const Worker& worker) { return worker.id == workerID; });
    if (found == m_workers.end()) return;
    if (found->thread.joinable()) found->thread.join();
    m_workers.erase(found);
}

}  // namespace tolvarine
