/*
 * Supplies the services the workbench runs on, either the full standard set or a caller's partial
 * set with its gaps filled. Services the caller did provide are kept.
 */
#include "state/WorkbenchPlatform.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/Dates.hpp"
#include "foundation/LibsecretKeychainStore.hpp"
#include "foundation/ProcessRunner.hpp"

namespace tolvarine {

WorkbenchPlatform WorkbenchPlatform::system() {
    return WorkbenchPlatform{
        std::make_shared<SystemClock>(),
        std::make_shared<LibsecretKeychainStore>(),
        [] { return std::make_shared<ProcessRunner>(); },
        std::make_shared<CurlCloudSyncTransport>(),
    };
}

WorkbenchPlatform WorkbenchPlatform::completed() const {
    auto platform = *this;
    // A complete set returns early, so no standard service is built for it.
    if (platform.clock && platform.keychain && platform.makeProcessRunner && platform.httpTransport) return platform;
    // One gap is enough to build the whole standard set; the parts not needed are dropped.
    const auto standard = system();
    if (!platform.clock) platform.clock = standard.clock;
    if (!platform.keychain) platform.keychain = standard.keychain;
    if (!platform.makeProcessRunner) platform.makeProcessRunner = standard.makeProcessRunner;
    if (!platform.httpTransport) platform.httpTransport = standard.httpTransport;
    return platform;
}

}  // namespace tolvarine
