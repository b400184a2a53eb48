// The state hub of a child program that a test starts and kills: on the project, with the home, data home
// and settings file the test gives it, the real process runner and clock, and a keychain of its own. Its
// PATH is the system's, after the folder of fake programs a test may give.
#pragma once

#include "InMemoryKeychainStore.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/ProcessRunner.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QSettings>

#include <memory>
#include <string>

namespace tolvarine::test {

inline std::unique_ptr<WorkbenchViewModel> childHub(QSettings& settings, const std::string& project,
                                                    const std::string& home, const std::string& dataHome,
                                                    const std::string& programs = {}) {
    WorkbenchEnvironment environment;
    const std::string path = programs.empty() ? "/usr/bin:/bin" : programs + ":/usr/bin:/bin";
    environment.variables = {{"HOME", home}, {"PATH", path}, {"XDG_DATA_HOME", dataHome}};
    environment.homeDirectory = home;
    environment.currentDirectory = project;
    const WorkbenchPlatform platform{std::make_shared<SystemClock>(), std::make_shared<InMemoryKeychainStore>(),
                                     [] { return std::make_shared<ProcessRunner>(); },
                                     std::make_shared<CurlCloudSyncTransport>()};
    return WorkbenchViewModel::bootstrap(settings, std::move(environment), platform);
}

}  // namespace tolvarine::test
