// The workbench as the program builds it (preferences, update checker, hub, windows) on a machine of its
// own: the hub's test world (home, data folder, settings file, fake agents first on the PATH it is given)
// and an update service on a loopback port.
#pragma once

#include "HubWorld.hpp"
#include "LoopbackHTTPServer.hpp"

#include "interface/SoftwareUpdatePolicy.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "window/TolvarineApp.hpp"

#include <QApplication>

#include <chrono>
#include <memory>
#include <string>

namespace tolvarine::test {

inline std::string availableManifest() {
    Json manifest = Json::object();
    manifest["version"] = "0.38.0";
    manifest["build"] = 81;
    manifest["minimumSystemVersion"] = "12.0";
    manifest["downloadURL"] = "https://" + std::string(SoftwareUpdatePolicy::updateHost) +
                              "/downloads/Tolvarine-0.38.0-" + std::string(SoftwareUpdatePolicy::releasePlatform) +
                              ".tar.gz";
    manifest["releaseURL"] = "https://github.com/tolvarine/tolvarine/releases/tag/v0.38.0";
    manifest["sha256"] = std::string(64, '0');
    return json::dump(manifest);
}

class WindowWorld {
public:
    WindowWorld()
        : server([this](const auto&) {
              CannedHTTPResponse response;
              response.body = availableManifest();
              response.delay = serverDelay;
              return response;
          }) {
        project = hub.makeRepository("workbench");
        hub.environment.currentDirectory = project;
    }
    ~WindowWorld() { stop(); }

    /// Builds the application (shows nothing).
    TolvarineApp& start() {
        TolvarineAppOptions options;
        options.manifestURL = server.url("/updates/latest.json");
        app = std::make_unique<TolvarineApp>(hub.settings(), hub.environment, hub.platform(), options);
        return *app;
    }

    /// Closes and destroys the application, giving the application its own look back.
    void stop() {
        if (!app) return;
        app->preferences().setAppearance(UserInterfaceAppearance::system);
        app->preferences().setLanguage(UserInterfaceLanguage::english);
        app.reset();
    }

    std::chrono::milliseconds serverDelay{0};
    HubWorld hub;
    std::string project;
    LoopbackHTTPServer server;
    std::unique_ptr<TolvarineApp> app;
};

}  // namespace tolvarine::test
