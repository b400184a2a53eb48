// Runs the update check when the user asks for it, at most one at a time, on a worker thread it owns, and
// publishes the outcome on the GUI thread; in a build without an update service, says so.
#pragma once

#include "interface/SoftwareUpdateResult.hpp"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tolvarine {

class SoftwareUpdateController : public QObject {
    Q_OBJECT

public:
    /// `manifestURL` is SoftwareUpdatePolicy::manifestURL() in the application, empty when the build has no update
    /// service. The transport must never follow a redirect (CurlCloudSyncTransport does not).
    SoftwareUpdateController(std::string manifestURL, std::shared_ptr<CloudSyncHTTPTransport> transport,
                             double timeoutSeconds = SoftwareUpdateCheck::timeoutSeconds, QObject* parent = nullptr);
    /// Stops a running check and waits for its thread; its outcome is dropped.
    ~SoftwareUpdateController() override;

    bool isChecking() const { return m_isChecking; }
    /// The last check's outcome; absent before the first and while one runs.
    const std::optional<SoftwareUpdateResult>& result() const { return m_result; }
    const std::string& manifestURL() const { return m_manifestURL; }

    /// Starts a check and returns at once; ignored while one runs. Without a manifest address the outcome is
    /// `noUpdateService` at once, and nothing goes online.
    void checkForUpdates();
    /// Forgets the shown outcome (the alert that showed it was closed).
    void clearResult();

signals:
    void isCheckingChanged(bool isChecking);
    void resultChanged();

private:
    void finish(SoftwareUpdateResult result);

    std::string m_manifestURL;
    std::shared_ptr<CloudSyncHTTPTransport> m_transport;
    double m_timeoutSeconds;
    bool m_isChecking = false;
    std::optional<SoftwareUpdateResult> m_result;
    std::jthread m_worker;
};

}  // namespace tolvarine
