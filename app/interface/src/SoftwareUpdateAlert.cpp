#include "interface/SoftwareUpdateAlert.hpp"

#include "foundation/TolvarineProductIdentity.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchLocalization.hpp"

#include <QLocale>
#include <QWidget>

namespace tolvarine {
namespace {

// "v0.38.0 (81)": the version followed by the build in parentheses, full-width ones in Chinese.
std::string versionAndBuild(std::string_view version, std::int64_t build, bool chinese) {
    return std::string(version) + (chinese ? "（" : " (") + std::to_string(build) + (chinese ? "）" : ")");
}

}  // namespace

WorkbenchAlert SoftwareUpdateAlert::alert(const SoftwareUpdateResult& result, const std::string& localeIdentifier) {
    const WorkbenchLocalization localization(UserInterfaceLanguage::system, localeIdentifier);
    const bool chinese = isSimplifiedChineseLocale(localeIdentifier);
    const auto text = [&](std::string_view source) { return QString::fromStdString(localization.text(source)); };
    const std::string running =
        versionAndBuild(TolvarineProductIdentity::currentVersion, TolvarineProductIdentity::currentBuild, chinese);

    WorkbenchAlert alert;
    if (result.kind == SoftwareUpdateResult::Kind::failed || !result.manifest) {
        alert.title = text("Unable to Check for Updates");
        alert.message = text("The update service could not be reached or returned invalid data. Try again later.");
        alert.buttons = {text("OK")};
        alert.icon = WorkbenchAlert::Icon::warning;
        return alert;
    }
    const auto& manifest = *result.manifest;
    const std::string offered = versionAndBuild(manifest.displayVersion(), manifest.build, chinese);
    if (result.kind == SoftwareUpdateResult::Kind::updateAvailable) {
        alert.title = text("Update Available");
        alert.message = QString::fromStdString(
            chinese ? "Tolvarine " + offered + "已发布。当前运行的是 " + running + "。"
                    : "Tolvarine " + offered + " is available. You are running " + running + ".");
        alert.buttons = {text("Download Update"), text("Later")};
        return alert;
    }
    alert.title = text("Tolvarine Is Up to Date");
    alert.message =
        QString::fromStdString(chinese ? "最新版本为 " + offered + "；当前运行的是 " + running + "。"
                                       : "The latest release is " + offered + "; you are running " + running + ".");
    alert.buttons = {text("OK")};
    return alert;
}

void SoftwareUpdateAlert::follow(SoftwareUpdateController& controller, QWidget& parent, WorkbenchDialogs& dialogs,
                                 UrlOpener openUrl) {
    QObject::connect(&controller, &SoftwareUpdateController::resultChanged, &parent,
                     [&controller, &parent, &dialogs, openUrl = std::move(openUrl)] {
                         if (!controller.result()) return;
                         const SoftwareUpdateResult result = *controller.result();
                         controller.clearResult();
                         dialogs.show(&parent, alert(result, localeIdentifier(parent.locale())),
                                      [result, openUrl](std::optional<int> answer) {
                                          const bool download =
                                              result.kind == SoftwareUpdateResult::Kind::updateAvailable &&
                                              answer == 0 && result.manifest;
                                          if (download)
                                              openUrl(QUrl(QString::fromStdString(result.manifest->downloadURL)));
                                      });
                     });
}

}  // namespace tolvarine
