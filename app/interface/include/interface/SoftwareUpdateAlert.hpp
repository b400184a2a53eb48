// Shows the outcome of an update check: an available update with the choice to open its download page
// in the browser, "up to date", the one failure message, or that the build has no update service. The workbench
// never downloads anything.
#pragma once

#include "interface/SoftwareUpdateResult.hpp"
#include "interface/WorkbenchDialogs.hpp"

#include <QUrl>

#include <functional>

namespace tolvarine {

class SoftwareUpdateController;

struct SoftwareUpdateAlert {
    using UrlOpener = std::function<void(const QUrl&)>;

    SoftwareUpdateAlert() = delete;

    /// The alert for a result, its titles translated and its composed message in the language of
    /// `localeIdentifier`. The available update's first button downloads, the second dismisses.
    static WorkbenchAlert alert(const SoftwareUpdateResult& result, const std::string& localeIdentifier);

    /// Shows every outcome `controller` publishes over `parent`, then clears it; "Download Update" hands
    /// the checked download address to `openUrl` (the default browser in the application).
    static void follow(SoftwareUpdateController& controller, QWidget& parent, WorkbenchDialogs& dialogs,
                       UrlOpener openUrl);
};

}  // namespace tolvarine
