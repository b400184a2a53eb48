// What only a real X server shows: shortcuts against a focused text field, focus moved by the keyboard, real
// dialogs closed with Escape, the windows as drawn (checked for clipped and overlapping text, and kept as
// pictures in screenshots/window beside the tests), the real program's close, and scripts/run. These tests
// run under Xvfb (the CTest tests "window_real_display" and "window_real_display_scaled", label "xvfb") and
// skip themselves on the offscreen platform.
#include "WindowWorld.hpp"

#include "ProcessWatch.hpp"
#include "interface/AccountPreferencesToolbar.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "window/HeaderBar.hpp"
#include "window/PanelColumn.hpp"
#include "window/ProjectListModel.hpp"
#include "window/SettingsWindow.hpp"
#include "window/SidebarView.hpp"
#include "window/TaskTimelineRow.hpp"
#include "window/TaskTimelineView.hpp"
#include "window/WorkbenchView.hpp"
#include "window/WorkbenchWindow.hpp"

#include <QAbstractScrollArea>
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <signal.h>

namespace tolvarine {
namespace {

using test::HubWorld;
using test::WindowWorld;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onRealDisplay() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

/// Shows the window and gives it the keyboard: without a window manager nothing activates a new window.
bool showActive(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

class RealWindowTest : public test::WindowFixture {
protected:
    void SetUp() override {
        if (!onRealDisplay()) {
            GTEST_SKIP() << "needs an X server: the CTest test window_real_display runs it under Xvfb";
        }
    }
    TolvarineApp& start() { return WindowFixture::start(true, true); }
};

// ---- shortcuts ---------------------------------------------------------------------------------------------

TEST_F(RealWindowTest, CtrlUFromAFocusedFieldStartsTheCheckAndTheFieldKeepsItsText) {
    {
        // What the workbench guards against: on X11 a line edit takes Ctrl+U itself, before any shortcut.
        QWidget plain;
        auto* field = new QLineEdit(QStringLiteral("typed"), &plain);
        QAction check(&plain);
        check.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
        check.setShortcutContext(Qt::ApplicationShortcut);
        plain.addAction(&check);
        int triggered = 0;
        QObject::connect(&check, &QAction::triggered, [&] { ++triggered; });
        ASSERT_TRUE(showActive(plain));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
        EXPECT_EQ(field->text(), "") << "a bare line edit clears its text on Ctrl+U";
        EXPECT_EQ(triggered, 0);
    }

    world.serverDelay = 400ms;
    start();
    auto* field = static_cast<QLineEdit*>(view().sidebar()->filterField()->editor());
    field->setFocus();
    QTest::keyClicks(field, "work");
    ASSERT_EQ(field->text(), "work");
    world.app->dialogs().setNextAnswer(1);
    QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(world.app->softwareUpdateController().isChecking());
    EXPECT_EQ(field->text(), "work");
    EXPECT_TRUE(field->hasFocus());
    // While the check runs the command is disabled: the key does nothing, to the field neither.
    EXPECT_EQ(window().checkForUpdatesAction()->text(), "Checking for Updates…");
    QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "work");
    ASSERT_TRUE(test::processEventsUntil([&] { return !world.app->dialogs().shownAlerts().empty(); }));
    EXPECT_EQ(world.server.requests().size(), 1u);
    EXPECT_EQ(world.app->dialogs().shownAlerts().back().title, "Update Available");
}

TEST_F(RealWindowTest, CtrlCommaOpensTheSettingsAndEscapeClosesEachDialog) {
    start();
    auto* field = static_cast<QLineEdit*>(view().sidebar()->filterField()->editor());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
    SettingsWindow* settings = world.app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_EQ(field->text(), "");
    QTest::keyClick(settings, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 2000));

    // The About alert, the folder dialog and the update alert, each shown for real and closed by Escape.
    const auto escapes = [&](const char* name, const std::function<void()>& open, const char* objectName) {
        SCOPED_TRACE(name);
        open();
        QWidget* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() == QLatin1String(objectName) && top->isVisible()) dialog = top;
                }
                return dialog != nullptr;
            },
            10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        QWidget* focus = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000));
    };
    escapes(
        "about", [&] { window().aboutAction()->trigger(); }, "workbenchAlert");
    escapes(
        "folder", [&] { view().column()->headerBar()->chooseProject(); }, "workbenchFileDialog");
    EXPECT_EQ(hub().state().selectedProjectPath, world.project);
    escapes(
        "update", [&] { window().checkForUpdatesAction()->trigger(); }, "workbenchAlert");
    settle();
    EXPECT_FALSE(world.app->softwareUpdateController().result()) << "dismissed with Escape: cleared";
}

// ---- the keyboard in the timeline and the sidebar -------------------------------------------------------

TEST_F(RealWindowTest, TheTimelineAndTheSidebarWorkFromTheKeyboard) {
    const auto other = world.hub.makeRepository("other");
    world.hub.directory.write("home/.codex/.codex-global-state.json",
                              R"({"electron-saved-workspace-roots":[")" + other + R"("]})");
    start();
    auto* timeline = view().timeline();
    // Up on the first row and Down on the last change nothing.
    const auto picked = view().selectedTaskFlowState();
    timeline->row(TaskRunState::closeout)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), timeline->row(TaskRunState::closeout));
    timeline->row(TaskRunState::intake)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), timeline->row(TaskRunState::intake));
    EXPECT_EQ(view().selectedTaskFlowState(), picked);
    for (int step = 0; step < 3; ++step) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), timeline->row(TaskRunState::approval));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), timeline->row(TaskRunState::plan));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(view().selectedTaskFlowState(), TaskRunState::plan);
    EXPECT_EQ(view().scrollAnimation()->endValue().toInt(), view().scrollTarget(TaskRunState::plan));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(view().selectedTaskFlowState(), TaskRunState::approval);
    // The keypad's Enter picks like Return.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(view().selectedTaskFlowState(), TaskRunState::execution);

    auto* list = view().sidebar()->projectList();
    auto* model = view().sidebar()->projectModel();
    ASSERT_EQ(model->rowCount(), 2) << "the catalog holds the workbench's project and the one Codex knows";
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int step = 0; step < model->rowCount() &&
                       list->currentIndex().data(ProjectListModel::PathRole).toString().toStdString() != other;
         ++step) {
        QTest::keyClick(list, Qt::Key_Down);
    }
    ASSERT_EQ(list->currentIndex().data(ProjectListModel::PathRole).toString().toStdString(), other);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(hub().state().selectedProjectPath, other);
    settle();
}

// ---- the rendered windows ---------------------------------------------------------------------------------

bool insideScrollArea(const QWidget* widget, const QWidget* top) {
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != top; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up) != nullptr) return true;
    }
    return false;
}

// The visible texts that do not fit where they are drawn (not elided by design), and the visible sibling
// widgets that overlap, in the window `top`.
std::vector<std::string> layoutFaults(QWidget& top) {
    std::vector<std::string> faults;
    const auto name = [](const QWidget* widget) {
        return std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "'";
    };
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow()) continue;
        if (widget->property("elidedByDesign").toBool()) continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
            const QSize room = label->contentsRect().size();
            const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height() + 1
                                                : label->minimumSizeHint().width() <= label->width() + 1 &&
                                                      label->fontMetrics().height() <= room.height() + 1;
            if (!fits) faults.push_back("clipped " + name(label) + ": " + label->text().toStdString());
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button != nullptr && !button->text().isEmpty()) {
            if (button->sizeHint().width() > button->width() + 1 ||
                button->sizeHint().height() > button->height() + 1) {
                faults.push_back("clipped " + name(button) + ": " + button->text().toStdString());
            }
        }
        if (auto* box = qobject_cast<QGroupBox*>(widget); box != nullptr && !box->title().isEmpty()) {
            if (box->fontMetrics().horizontalAdvance(box->title()) + 16 > box->width()) {
                faults.push_back("clipped " + name(box) + ": " + box->title().toStdString());
            }
        }
        // Cut by its parent (outside a scroll area, where that is the point).
        QWidget* parent = widget->parentWidget();
        if (parent != nullptr && !insideScrollArea(widget, &top) && !parent->rect().contains(widget->geometry())) {
            faults.push_back("outside its parent " + name(widget));
        }
        // Overlapping visible siblings.
        if (parent == nullptr || qobject_cast<QAbstractScrollArea*>(parent) != nullptr) continue;
        for (QObject* object : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(object);
            if (sibling == nullptr || sibling <= widget || !sibling->isVisible() || sibling->isWindow()) continue;
            if (sibling->geometry().intersects(widget->geometry())) {
                faults.push_back("overlapping " + name(widget) + " and " + name(sibling));
            }
        }
    }
    return faults;
}

void saveScreenshot(QWidget& widget, const QString& name) {
    const QDir output(QDir::current().filePath(QStringLiteral("screenshots/window")));
    QDir().mkpath(output.path());
    EXPECT_TRUE(widget.grab().save(output.filePath(name))) << name.toStdString();
}

// The check itself finds what it looks for.
TEST_F(RealWindowTest, TheLayoutCheckFindsClippedAndOverlappingWidgets) {
    QWidget top;
    top.resize(400, 200);
    auto* button = new QPushButton(QStringLiteral("A button with a long title"), &top);
    button->setGeometry(10, 10, 40, 30);
    auto* label = new QLabel(QStringLiteral("Another text that does not fit"), &top);
    label->setGeometry(30, 20, 50, 20);
    auto* elided = new QLabel(QStringLiteral("Cut on purpose and marked so"), &top);
    elided->setProperty("elidedByDesign", true);
    elided->setGeometry(10, 100, 30, 20);
    ASSERT_TRUE(showActive(top));
    const auto faults = layoutFaults(top);
    EXPECT_EQ(faults.size(), 3u) << testing::PrintToString(faults);
    const auto found = [&](const std::string& start) {
        return std::any_of(faults.begin(), faults.end(),
                           [&](const std::string& fault) { return fault.starts_with(start); });
    };
    EXPECT_TRUE(found("clipped QPushButton"));
    EXPECT_TRUE(found("clipped QLabel"));
    EXPECT_TRUE(found("overlapping QPushButton"));
}

// The main window at its minimum size and at 1920 × 1080, and the Settings window, in English and Chinese,
// light and dark; at a scale factor of 1.5 (the CTest test window_real_display_scaled) once, in Chinese.
TEST_F(RealWindowTest, RendersWithoutClippedOrOverlappingText) {
    const auto other = world.hub.makeRepository("a-project-with-a-rather-long-folder-name");
    world.hub.directory.write("home/.claude.json",
                              R"({"projects":{")" + other + R"(":{},"/nowhere/gone-missing":{}}})");
    start();
    window().settingsAction()->trigger();
    SettingsWindow* settings = world.app->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));

    const bool scaled = window().devicePixelRatio() > 1.2;
    struct Look {
        UserInterfaceLanguage language;
        UserInterfaceAppearance appearance;
    };
    std::vector<Look> looks;
    for (const auto language : {UserInterfaceLanguage::english, UserInterfaceLanguage::simplifiedChinese}) {
        for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
            if (!scaled || (language == UserInterfaceLanguage::simplifiedChinese &&
                            appearance == UserInterfaceAppearance::light)) {
                looks.push_back({language, appearance});
            }
        }
    }
    struct Size {
        const char* name;
        QSize size;
    };
    std::vector<Size> sizes{{"minimum", window().minimumSize()}};
    if (!scaled) sizes.push_back({"1920x1080", QSize(1920, 1080)});

    for (const auto& look : looks) {
        world.app->preferences().setLanguage(look.language);
        world.app->preferences().setAppearance(look.appearance);
        const QString suffix = QStringLiteral("%1-%2%3").arg(QString::fromLatin1(enumName(look.language).data()),
                                                             QString::fromLatin1(enumName(look.appearance).data()),
                                                             scaled ? QStringLiteral("-scale1.5") : QString());
        for (const auto& size : sizes) {
            window().resize(size.size);
            QTest::qWait(150);
            const QString file = QStringLiteral("main-%1-%2.png").arg(QString::fromLatin1(size.name), suffix);
            saveScreenshot(window(), file);
            const auto faults = layoutFaults(window());
            EXPECT_TRUE(faults.empty()) << file.toStdString() << ": " << testing::PrintToString(faults);
        }
        QTest::qWait(50);
        const QString file = QStringLiteral("settings-%1.png").arg(suffix);
        saveScreenshot(*settings, file);
        const auto faults = layoutFaults(*settings);
        EXPECT_TRUE(faults.empty()) << file.toStdString() << ": " << testing::PrintToString(faults);
    }
}

// ---- the real program ------------------------------------------------------------------------------------

// A machine for the program: a home with its settings and data folders, and a git project.
struct ProgramWorld {
    ProgramWorld() {
        fs::create_directories(directory.path() / "home/.config");
        fs::create_directories(directory.path() / "home/.local/share");
        fs::create_directories(directory.path() / "plain");
        project = (directory.path() / "project").string();
        fs::create_directories(project);
        directory.write("project/README.md", "# project\n");
        test::gitOutput(project, {"init", "-q", "-b", "main"});
        test::gitOutput(project, {"add", "-A"});
        test::gitOutput(project, {"-c", "user.name=Window Tester", "-c", "user.email=window@example.invalid", "-c",
                                  "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "start"});
    }

    QProcessEnvironment environment(const std::string& path) const {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        const auto home = directory.path() / "home";
        variables.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / ".config").string()));
        variables.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / ".local/share").string()));
        variables.insert(QStringLiteral("PATH"), QString::fromStdString(path));
        variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        variables.remove(QStringLiteral("TOLVARINE_QUIT_AFTER_EXPOSE"));
        return variables;
    }

    test::TemporaryDirectory directory;
    std::string project;
};

// Closing the window (here by SIGTERM, as a session's logout asks) while the start-up's roster inspection
// runs a git that ignores SIGTERM and has started a child of its own: the program ends within a bounded time
// and leaves nothing running.
TEST_F(RealWindowTest, TheProgramLeavesNoChildRunningWhenItsWindowCloses) {
    ProgramWorld machine;
    const auto pids = machine.directory.path() / "git.pids";
    machine.directory.writeExecutable("bin/git",
                                      "#!/bin/sh\n"
                                      "trap '' TERM\n"
                                      "echo $$ >> '" +
                                          pids.string() +
                                          "'\n"
                                          "sleep 300 &\n"
                                          "echo $! >> '" +
                                          pids.string() +
                                          "'\n"
                                          "wait\n");
    QProcess program;
    program.setProcessEnvironment(machine.environment((machine.directory.path() / "bin").string() + ":" +
                                                      qEnvironmentVariable("PATH").toStdString()));
    program.setWorkingDirectory(QString::fromStdString(machine.project));
    program.start(QStringLiteral(TOLVARINE_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto started = test::readPids(pids, 2, 60s);
    ASSERT_EQ(started.size(), 2u) << program.readAllStandardError().toStdString();

    const auto asked = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(test::waitUntilNoneRuns(started, 5s)) << "the git and its child are gone";
}

// scripts/run, reusing the test build's program: a shown window in the sample project (started in a folder
// outside any git work tree) and in a git project.
TEST_F(RealWindowTest, TheRunCommandShowsTheWindowInTheSampleAndInAGitProject) {
    ProgramWorld machine;
    struct Case {
        const char* name;
        std::string folder;
        std::string shown;
    };
    const Case cases[] = {
        {"a plain folder", (machine.directory.path() / "plain").string(),
         (machine.directory.path() / "home/.local/share/Tolvarine/sample-project").string()},
        {"a git project", machine.project, machine.project},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess run;
        run.setProcessEnvironment(machine.environment(qEnvironmentVariable("PATH").toStdString()));
        run.setWorkingDirectory(QString::fromStdString(c.folder));
        run.start(QStringLiteral("bash"),
                  {QStringLiteral(TOLVARINE_SOURCE_DIR "/scripts/run"), QStringLiteral("--program"),
                   QStringLiteral(TOLVARINE_PROGRAM), QStringLiteral("--quit-after-expose")});
        ASSERT_TRUE(run.waitForFinished(120000));
        const QString output = QString::fromUtf8(run.readAllStandardOutput());
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        EXPECT_TRUE(output.contains(QString::fromStdString("tolvarine: shown " + c.shown + "\n")))
            << output.toStdString();
    }
    EXPECT_EQ(test::gitOutput(machine.directory.path() / "home/.local/share/Tolvarine/sample-project",
                              {"rev-list", "--count", "HEAD"}),
              "1\n");
}

}  // namespace
}  // namespace tolvarine
