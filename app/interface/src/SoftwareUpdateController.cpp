#include "interface/SoftwareUpdateController.hpp"

#include <QMetaObject>

namespace tolvarine {

SoftwareUpdateController::SoftwareUpdateController(std::string manifestURL,
                                                   std::shared_ptr<CloudSyncHTTPTransport> transport,
                                                   double timeoutSeconds, QObject* parent)
    : QObject(parent),
      m_manifestURL(std::move(manifestURL)),
      m_transport(std::move(transport)),
      m_timeoutSeconds(timeoutSeconds) {}

SoftwareUpdateController::~SoftwareUpdateController() {
    // Wakes the transfer at once; the outcome it still posts goes to a destroyed object and is dropped.
    m_worker.request_stop();
    if (m_worker.joinable()) m_worker.join();
}

void SoftwareUpdateController::checkForUpdates() {
    if (m_isChecking) return;
    if (m_manifestURL.empty()) {
        // Nothing to ask: a failure would tell the user to try again later, which never helps.
        m_result = SoftwareUpdateResult{SoftwareUpdateResult::Kind::noUpdateService, std::nullopt};
        emit resultChanged();
        return;
    }
    // The previous check's thread posted its outcome as its last act; it has ended or is about to.
    if (m_worker.joinable()) m_worker.join();
    m_isChecking = true;
    m_result.reset();
    emit isCheckingChanged(true);
    emit resultChanged();
    m_worker = std::jthread([this, url = m_manifestURL, transport = m_transport,
                             timeout = m_timeoutSeconds](std::stop_token stopToken) {
        auto outcome = SoftwareUpdateCheck::run(*transport, url, timeout, stopToken);
        if (stopToken.stop_requested()) return;
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)]() mutable { finish(std::move(outcome)); }, Qt::QueuedConnection);
    });
}

void SoftwareUpdateController::clearResult() {
    if (!m_result) return;
    m_result.reset();
    emit resultChanged();
}

void SoftwareUpdateController::finish(SoftwareUpdateResult result) {
    m_result = std::move(result);
    m_isChecking = false;
    emit resultChanged();
    emit isCheckingChanged(false);
}

}  // namespace tolvarine
