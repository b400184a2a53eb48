/*
 * Turns the outcome of an update check into an alert and shows it whenever the controller reports
 * one. The result's kind decides the title, message and buttons. The answer comes back as an index
 * into those buttons; it clears the shown result in the controller and, for an available update,
 * may open the download URL. The order of the buttons built in one function is therefore what the
 * other relies on.
 */
#include "interface/SoftwareUpdateAlert.hpp"

#include "foundation/TolvarineProductIdentity.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchLocalization.hpp"

#include <QLocale>
#include <QWidget>

namespace tolvarine {
namespace {

std::string decimal(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

WorkbenchAlert SoftwareUpdateAlert::alert(const SoftwareUpdateResult& result, const std::string& localeIdentifier) {
    const WorkbenchLocalization localization(UserInterfaceLanguage::system, localeIdentifier);
    const bool chinese = isSimplifiedChineseLocale(localeIdentifier);
    const auto text = [&](std::string_view source) { return QString::fromStdString(localization.text(source)); };
    // The running version keeps its ASCII parentheses in both languages.
    const std::string current = std::string(TolvarineProductIdentity::currentVersion) + " (" +
                                decimal(TolvarineProductIdentity::currentBuild) + ")";

    WorkbenchAlert alert;
    if (result.kind == SoftwareUpdateResult::Kind::noUpdateService) {
        alert.title = text("No Update Service");
        alert.message = text("This build of Tolvarine has no update service, so it cannot check for updates.");
        alert.buttons = {text("OK")};
        return alert;
    }
    // A result without a manifest counts as a failure whatever its kind, so the code below can
    // dereference the manifest. The case of no service has to come first: its result carries no
    // manifest either and would be reported here as a failed check.
    if (result.kind == SoftwareUpdateResult::Kind::failed || !result.manifest) {
        alert.title = text("Unable to Check for Updates");
        alert.message = text("The update service could not be reached or returned invalid data. Try again later.");
        alert.buttons = {text("OK")};
        alert.icon = WorkbenchAlert::Icon::warning;
        return alert;
    }
    const auto& manifest = *result.manifest;
    const std::string version = manifest.displayVersion();
    const std::string build = decimal(manifest.build);
    // The messages are composed in the chosen language, not translated.
    if (result.kind == SoftwareUpdateResult::Kind::updateAvailable) {
        alert.title = text("Update Available");
        alert.message = QString::fromStdString(
            chinese ? "Tolvarine " + version + "（" + build + "）已可用。当前版本是 " + current + "。"
                    : "Tolvarine " + version + " (" + build + ") is available. You are using " + current + ".");
        alert.buttons = {text("Download Update"), text("Later")};
        // An index into the buttons above: 1 is "Later", while the download needs answer 0.
        alert.escapeButton = 1;
        return alert;
    }
    alert.title = text("Tolvarine Is Up to Date");
    alert.message = QString::fromStdString(
        chinese ? "当前安装的 Tolvarine " + current + " 已是最新版本。更新服务报告 " + version + "（" + build + "）。"
                : "Tolvarine " + current + " is current. The update service reports " + version + " (" + build + ").");
    alert.buttons = {text("OK")};
    return alert;
}

void SoftwareUpdateAlert::follow(SoftwareUpdateController& controller, QWidget& parent, WorkbenchDialogs& dialogs,
                                 UrlOpener openUrl) {
    // `parent` is the context of the connection, which ends when the widget is destroyed.
    // `controller` and `dialogs` are held by reference: the controller must still exist when the
    // alert is answered.
    QObject::connect(&controller, &SoftwareUpdateController::resultChanged, &parent,
                     [&controller, &parent, &dialogs, openUrl = std::move(openUrl)] {
                         // The signal also comes when a check starts and when the result is
                         // cleared, as the answer handler below does; with no result there is
                         // nothing to show.
                         if (!controller.result()) return;
                         // A copy, since the controller may reset or replace its result while the
                         // alert is open. The handler compares against it and takes the URL from
                         // it.
                         const SoftwareUpdateResult result = *controller.result();
                         dialogs.show(&parent, alert(result, localeIdentifier(parent.locale())),
                                      [&controller, result, openUrl](std::optional<int> answer) {
                                          // Dismissed by any button: the outcome is forgotten, so it is not shown again
                                          // (a newer check's outcome is left alone).
                                          if (controller.result() == result) controller.clearResult();
                                          // An empty answer does not equal 0, so an alert closed
                                          // without a choice opens nothing.
                                          const bool download =
                                              result.kind == SoftwareUpdateResult::Kind::updateAvailable &&
                                              answer == 0 && result.manifest;
                                          if (download)
                                              openUrl(QUrl(QString::fromStdString(result.manifest->downloadURL)));
                                      });
                     });
}

}  // namespace tolvarine
