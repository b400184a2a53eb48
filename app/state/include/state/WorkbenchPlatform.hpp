// The platform services the state hub builds its services on: the clock, the keychain, new process
// runners and the HTTP transport. The application takes the system's; tests hand in their own.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace tolvarine {

class Clock;
class CloudSyncHTTPTransport;
class KeychainSecretStore;
class ProcessRunning;

struct WorkbenchPlatform {
    /// One long-lived clock for every service that stamps records; it lives as long as the hub.
    std::shared_ptr<const Clock> clock;
    /// The keychain behind the credential resolvers.
    std::shared_ptr<KeychainSecretStore> keychain;
    /// Makes the process runner of one service: each service gets a runner of its own.
    std::function<std::shared_ptr<ProcessRunning>()> makeProcessRunner;
    /// The one HTTP transport the services share (stateless).
    std::shared_ptr<CloudSyncHTTPTransport> httpTransport;
    /// Called with the name of each store operation that the restore and the whole-state save are about
    /// to make ("fetchTaskRuns", "saveContextPack", "saveBatch"), on the thread that makes it; when it
    /// throws, that call fails as the store's would, with its error. Empty in the application: tests fail
    /// chosen calls of a real store with it.
    std::function<void(std::string_view operation)> storeCallCheck = {};

    /// The system clock, the desktop keyring, real process runners and libcurl.
    static WorkbenchPlatform system();
    /// This one with every service it lacks taken from `system()`.
    WorkbenchPlatform completed() const;
};

}  // namespace tolvarine
