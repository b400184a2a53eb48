// The main window's controls under a person's hands, on a real X server: the menus from the keyboard (their
// access keys in both languages, F10, the account menu on the arrows' way), Enter on a focused button, Tab through the
// window in the order of the screen with rows and cards made after start-up, the focus handed on to the next control
// when the focused button disables itself, every control (and "Do Next") showing the keyboard focus with a mark that
// stands 3:1 from what it lies on and looks unlike the default button's, and the follow-up composer drawn with its
// bounds and a dimmed placeholder in both appearances (kept as pictures in screenshots/window). These tests run under
// Xvfb (the CTest test "window_real_display") and skip themselves on the offscreen platform.
#include "WindowWorld.hpp"

#include "AgentContent.hpp"
#include "ColourContrast.hpp"
#include "CrossProjectContent.hpp"
#include "PanelContent.hpp"
#include "interface/AccountPreferencesToolbar.hpp"
#include "interface/ScreenFocusOrder.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchFusionStyle.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "window/CrossProjectRosterRow.hpp"
#include "window/CrossProjectSection.hpp"
#include "window/ExternalAgentCard.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/SidebarView.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvarine {
namespace {

using test::contrast;

class RealControlsTest : public test::WindowFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "needs an X server: the CTest test window_real_display runs it under Xvfb";
        }
        start(true, true);
    }

    QWidget* filterField() { return view().sidebar()->filterField()->editor(); }

    /// Gives `widget` the keyboard focus as Tab would, and waits for it.
    static bool focus(QWidget& widget) {
        widget.setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor([&] { return widget.hasFocus(); }, 15000);
    }

    /// The visible top-level widget named `name`, once there is one.
    static QWidget* shownTopLevel(const char* name) {
        QWidget* shown = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() == QLatin1String(name) && top->isVisible()) shown = top;
                }
                return shown != nullptr;
            },
            15000);
        return shown;
    }

    /// Runs `body` once in each language and appearance, English and Chinese, light and dark, with their names
    /// ("en-light", …).
    void inEachLanguageAndAppearance(const std::function<void(const QString& shown)>& body) {
        for (const auto language : {UserInterfaceLanguage::english, UserInterfaceLanguage::simplifiedChinese}) {
            for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
                const std::string shown = std::string(enumName(language)) + "-" + std::string(enumName(appearance));
                SCOPED_TRACE(shown);
                world.app->preferences().setLanguage(language);
                world.app->preferences().setAppearance(appearance);
                test::processPendingEvents();
                body(QString::fromStdString(shown));
            }
        }
    }

    /// The widget as drawn (`area` of it, else the whole), kept in screenshots/window beside the tests.
    static void saveScreenshot(QWidget& widget, const QString& name,
                               const QRect& area = QRect(QPoint(0, 0), QSize(-1, -1))) {
        const QDir output(QDir::current().filePath(QStringLiteral("screenshots/window")));
        QDir().mkpath(output.path());
        EXPECT_TRUE(widget.grab(area).save(output.filePath(name))) << name.toStdString();
    }
};

// ---- the menus from the keyboard ----------------------------------------------------------------------------

// Alt+H opens Help, its About entry's key opens the About dialog, and Escape closes it: in English and in Chinese,
// where the keys stand in parentheses after the words.
TEST_F(RealControlsTest, AltHThenTheAboutEntryOpensTheAboutDialogAndEscapeClosesIt) {
    struct Case {
        UserInterfaceLanguage language;
        const char* help;
        const char* about;
        const char* title;
    };
    const Case cases[] = {
        {UserInterfaceLanguage::english, "&Help", "&About Tolvarine", "About Tolvarine"},
        {UserInterfaceLanguage::simplifiedChinese, "帮助(&H)", "关于 Tolvarine(&A)", "关于 Tolvarine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(enumName(c.language)));
        world.app->preferences().setLanguage(c.language);
        EXPECT_EQ(window().helpMenu()->title(), QString::fromUtf8(c.help));
        EXPECT_EQ(window().aboutAction()->text(), QString::fromUtf8(c.about));
        ASSERT_TRUE(focus(*filterField()));
        const auto shown = world.app->dialogs().shownAlerts().size();

        QTest::keyClick(filterField(), Qt::Key_H, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().helpMenu()->isVisible(); }, 15000)) << "Alt+H opens Help";
        EXPECT_FALSE(window().fileMenu()->isVisible());
        QTest::keyClick(window().helpMenu(), Qt::Key_A);
        QWidget* dialog = shownTopLevel("workbenchAlert");
        ASSERT_NE(dialog, nullptr) << "A opens the About dialog";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        ASSERT_EQ(world.app->dialogs().shownAlerts().size(), shown + 1);
        EXPECT_EQ(world.app->dialogs().shownAlerts().back().title, c.title);
        QWidget* keys = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(keys, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 15000)) << "Escape closes it";
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    }
}

// F10 opens the first menu, the arrows go on to the next, and Escape gives the keyboard back; Alt alone puts the
// menu bar in the keyboard's hands too.
TEST_F(RealControlsTest, F10AndAltOpenTheMenuBarFromTheKeyboard) {
    ASSERT_TRUE(focus(*filterField()));
    QTest::keyClick(filterField(), Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().fileMenu()->isVisible(); }, 15000)) << "F10 opens File";
    EXPECT_EQ(window().menuBar()->activeAction(), window().fileMenu()->menuAction());
    QTest::keyClick(window().fileMenu(), Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().helpMenu()->isVisible(); }, 15000)) << "Right goes to Help";
    EXPECT_FALSE(window().fileMenu()->isVisible());
    QTest::keyClick(window().helpMenu(), Qt::Key_Escape);
    QTest::keyClick(window().menuBar(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filterField()->hasFocus(); }, 15000)) << "the field has the keys back";
    EXPECT_FALSE(window().helpMenu()->isVisible());

    QTest::keyClick(filterField(), Qt::Key_Alt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().menuBar()->hasFocus(); }, 15000)) << "Alt";
    EXPECT_EQ(window().menuBar()->activeAction(), window().fileMenu()->menuAction());
    QTest::keyClick(window().menuBar(), Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().fileMenu()->isVisible(); }, 15000)) << "Down opens File";
    QTest::keyClick(window().fileMenu(), Qt::Key_Escape);
    QTest::keyClick(window().menuBar(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return filterField()->hasFocus(); }, 15000));
}

// The account menu is on the keyboard's way through the menus: F10 opens File, Right goes on to Help, then to the
// account menu at the trailing end of the menu bar (its first entry chosen), and from there back round to File; Left
// goes the other way. An entry with a menu of its own opens that menu on Right, as in the other menus. Escape gives
// the keys back to the field.
TEST_F(RealControlsTest, TheArrowsGoFromTheMenusToTheAccountMenuAndBack) {
    QMenu* account = window().accountMenu()->menu();
    ASSERT_NE(account, nullptr);
    const auto opens = [](QMenu* menu) { return QTest::qWaitFor([menu] { return menu->isVisible(); }, 15000); };
    ASSERT_TRUE(focus(*filterField()));
    QTest::keyClick(filterField(), Qt::Key_F10);
    ASSERT_TRUE(opens(window().fileMenu())) << "F10 opens File";
    QTest::keyClick(window().fileMenu(), Qt::Key_Right);
    ASSERT_TRUE(opens(window().helpMenu())) << "Right goes to Help";
    QTest::keyClick(window().helpMenu(), Qt::Key_Right);
    ASSERT_TRUE(opens(account)) << "Right goes on to the account menu";
    EXPECT_FALSE(window().helpMenu()->isVisible());
    EXPECT_EQ(account->activeAction(), window().accountMenu()->languageMenu()->menuAction());
    QTest::keyClick(account, Qt::Key_Left);
    ASSERT_TRUE(opens(window().helpMenu())) << "Left goes back to Help";
    EXPECT_FALSE(account->isVisible());
    QTest::keyClick(window().helpMenu(), Qt::Key_Right);
    ASSERT_TRUE(opens(account));
    // Right on Language opens its options; Left closes them again.
    QTest::keyClick(account, Qt::Key_Right);
    ASSERT_TRUE(opens(window().accountMenu()->languageMenu())) << "Right opens the entry's own menu";
    QTest::keyClick(window().accountMenu()->languageMenu(), Qt::Key_Left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().accountMenu()->languageMenu()->isVisible(); }, 15000));
    EXPECT_TRUE(account->isVisible());
    // From an entry without a menu of its own, Right goes round to File.
    account->setActiveAction(window().accountMenu()->updateAction());
    QTest::keyClick(account, Qt::Key_Right);
    ASSERT_TRUE(opens(window().fileMenu())) << "Right goes round to File";
    EXPECT_FALSE(account->isVisible());
    QTest::keyClick(window().fileMenu(), Qt::Key_Left);
    ASSERT_TRUE(opens(account)) << "Left from File goes to the account menu";
    EXPECT_FALSE(window().fileMenu()->isVisible());
    QTest::keyClick(account, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account->isVisible(); }, 15000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return filterField()->hasFocus(); }, 15000)) << "the field has the keys back";

    // Alt alone puts the menu bar in the keyboard's hands; the arrows go past Help to the account menu there too, and
    // Escape gives the keys back to the field.
    QTest::keyClick(filterField(), Qt::Key_Alt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().menuBar()->hasFocus(); }, 15000)) << "Alt";
    QTest::keyClick(window().menuBar(), Qt::Key_Right);
    EXPECT_EQ(window().menuBar()->activeAction(), window().helpMenu()->menuAction());
    QTest::keyClick(window().menuBar(), Qt::Key_Right);
    ASSERT_TRUE(opens(account)) << "Right past Help in the menu bar";
    QTest::keyClick(account, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !account->isVisible() && filterField()->hasFocus(); }, 15000));
}

// Alt+A opens the account menu from a field, its first entry chosen, as Alt+F and Alt+H open theirs, in English and in
// Chinese (where the key stands in parentheses after the word), and Escape gives the keys back. Kept as pictures of
// the open menu in both languages and both appearances.
TEST_F(RealControlsTest, AltAOpensTheAccountMenuInBothLanguages) {
    QMenu* account = window().accountMenu()->menu();
    inEachLanguageAndAppearance([&](const QString& shown) {
        EXPECT_EQ(window().accountMenu()->text(),
                  shown.startsWith(QLatin1String("en")) ? QStringLiteral("&Account") : QStringLiteral("账户(&A)"));
        ASSERT_TRUE(focus(*filterField()));
        QTest::keyClick(filterField(), Qt::Key_A, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return account->isVisible(); }, 15000)) << "Alt+A opens it";
        EXPECT_EQ(account->activeAction(), window().accountMenu()->languageMenu()->menuAction());
        EXPECT_FALSE(window().fileMenu()->isVisible());
        EXPECT_FALSE(window().helpMenu()->isVisible());
        test::processPendingEvents();
        // The button and the menu under it, as the screen shows them.
        const QRect button(window().accountMenu()->mapToGlobal(QPoint(0, 0)), window().accountMenu()->size());
        const QRect area = button.united(account->geometry()).adjusted(-8, -8, 8, 8);
        const QPixmap picture = window().screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        const QDir output(QDir::current().filePath(QStringLiteral("screenshots/window")));
        QDir().mkpath(output.path());
        EXPECT_TRUE(picture.save(output.filePath(QStringLiteral("account-menu-from-the-keyboard-%1.png").arg(shown))));
        QTest::keyClick(account, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !account->isVisible() && filterField()->hasFocus(); }, 15000))
            << "Escape gives the keys back";
    });
}

// ---- Tab in the order of the screen -------------------------------------------------------------------------

// The child of `ancestor` that holds `widget` (or is it).
const QWidget* childTowards(const QWidget& ancestor, const QWidget& widget) {
    const QWidget* child = &widget;
    while (child->parentWidget() != &ancestor) child = child->parentWidget();
    return child;
}

const QWidget* commonAncestor(const QWidget& one, const QWidget& other) {
    for (const QWidget* up = one.parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (up->isAncestorOf(&other)) return up;
    }
    return nullptr;
}

std::string described(const QWidget& widget) {
    return std::string(widget.metaObject()->className()) + " '" + widget.objectName().toStdString() + "' in " +
           (widget.parentWidget() != nullptr ? widget.parentWidget()->objectName().toStdString() : std::string());
}

// Where Tab went from `from` to `to` against the screen: the part of the window that holds `to` lies wholly
// above the part that holds `from`, or beside it on the same line to its left. Each is compared within the
// widget that holds them both, as the screen shows them there (a column beside a column reads down each).
std::optional<std::string> againstTheScreen(const QWidget& from, const QWidget& to) {
    if (from.isAncestorOf(&to)) return std::nullopt;
    const QWidget* common = commonAncestor(from, to);
    if (common == nullptr) return "no common window";
    const QRect before = childTowards(*common, from)->geometry();
    const QRect after = childTowards(*common, to)->geometry();
    if (after.bottom() < before.top()) return "above";
    if (std::abs(after.top() - before.top()) <= 2 && after.right() < before.left()) return "to the left";
    return std::nullopt;
}

TEST_F(RealControlsTest, TabFollowsTheScreenOverRowsAndCardsMadeAfterStartUp) {
    // Rows and cards made after start-up: the cross-project roster's rows and the persistent agents' cards.
    test::fillCrossProjectContent(hub(), world.hub.directory.path().string());
    test::fillAgentContent(hub());
    settle();
    auto* orchestration = window().findChild<WorkspaceOrchestrationView*>(QStringLiteral("WorkspaceOrchestrationView"));
    ASSERT_NE(orchestration, nullptr);
    auto* crossProject = orchestration->findChild<CrossProjectSection*>();
    ASSERT_NE(crossProject, nullptr);
    ASSERT_FALSE(crossProject->rosterRows().empty());
    ASSERT_FALSE(orchestration->externalAgents()->cards().empty());

    // Shift+Tab from the project filter goes to what stands above it: the account menu in the menu bar's corner.
    ASSERT_TRUE(focus(*filterField()));
    QTest::keyClick(filterField(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), window().accountMenu()) << described(*QApplication::focusWidget());

    // Once round the whole window from the account menu.
    std::vector<QWidget*> visited;
    QWidget* first = window().accountMenu();
    ASSERT_TRUE(focus(*first));
    for (int step = 0; step < 3000; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        if (now == first) break;
        visited.push_back(now);
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << "Tab comes round to where it started";
    const std::set<QWidget*> distinct(visited.begin(), visited.end());
    EXPECT_EQ(distinct.size(), visited.size()) << "each stop once a round";

    // In the order of the screen, from the account menu down the sidebar, the timeline and the column.
    std::vector<std::string> faults;
    QWidget* previous = first;
    for (QWidget* widget : visited) {
        if (const auto fault = againstTheScreen(*previous, *widget)) {
            faults.push_back(described(*previous) + " then " + described(*widget) + ": " + *fault);
        }
        previous = widget;
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " steps against the screen: " << testing::PrintToString(faults);

    // Every enabled button of the rows and cards made after start-up is on the way, in its place.
    std::vector<QWidget*> made;
    for (auto* row : crossProject->rosterRows()) {
        for (auto* button : row->findChildren<QAbstractButton*>()) made.push_back(button);
    }
    for (auto* card : orchestration->externalAgents()->cards()) {
        for (auto* button : card->findChildren<QAbstractButton*>()) made.push_back(button);
        made.push_back(card->draftField()->editor());
    }
    int reachable = 0;
    for (QWidget* widget : made) {
        if (!widget->isVisibleTo(&window()) || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        ++reachable;
        EXPECT_TRUE(distinct.contains(widget)) << described(*widget) << " is never reached";
    }
    EXPECT_GT(reachable, 5);
    saveScreenshot(window(), QStringLiteral("tab-order-last-stop.png"));
}

// ---- the focus of a button that disables itself ---------------------------------------------------------------

int differingPixels(const QImage& one, const QImage& other) {
    if (one.size() != other.size()) return one.width() * one.height();
    int differing = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) differing += one.pixel(x, y) != other.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

// Research, Context and Activate, pressed from the keyboard, disable themselves (and the buttons beside them): the
// focus goes to a control that the user sees near the button (the next one after it in its panel, else the nearest
// one before it), shown, enabled and drawn with the focus; never to the panel, where nothing shows it. Nothing
// scrolls to it: what the user acted on (the button, or what holds it once it hid) stays where it stood on the
// screen, though the panel's own content may reflow between the two once the step lands. The next Tab goes on from
// the control, not from the top of the panel.
TEST_F(RealControlsTest, AButtonThatDisablesItselfHandsTheFocusToAControlInView) {
    struct Case {
        const char* button;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"research", [this] { hub().set<WorkbenchField::taskPrompt>("Split the upload module"); }},
        {"context", [this] { test::storeResearch(hub(), true); }},
        {"activatePlan",
         [this] {
             approveResearchAndContext();
             hub().pipeline().proposeGoalDrivenPlan();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        c.prepare();
        settle();
        auto* button = window().findChild<QAbstractButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << hub().state().statusMessage;
        // Reached by Tab, as a keyboard's user reaches it.
        QWidget* before = ScreenFocusOrder::next(window(), button, false);
        ASSERT_TRUE(focus(*before));
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(button->hasFocus());

        // Each widget the focus went to, as it was drawn then, and where it stood on the screen.
        struct Focused {
            QWidget* widget;
            QImage drawn;
        };
        std::vector<Focused> focused;
        // Where the user acted, as it stood when the focus was handed on.
        QPointer<QWidget> actedOn;
        QPoint actedOnPlace;
        const auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
            if (actedOn == nullptr) {
                QWidget* shown = button;
                while (shown != nullptr && !shown->isVisible()) shown = shown->parentWidget();
                actedOn = shown;
                if (shown != nullptr) actedOnPlace = shown->mapToGlobal(QPoint(0, 0));
            }
            if (now == nullptr) {
                focused.push_back({nullptr, {}});
                return;
            }
            focused.push_back({now, now->grab().toImage()});
        });
        QTest::keyClick(button, Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !focused.empty(); }, 30000)) << "the button disabled itself";
        settle();
        QObject::disconnect(watch);

        for (const auto& each : focused) {
            ASSERT_NE(each.widget, nullptr) << "the focus was dropped";
            EXPECT_EQ(qobject_cast<SectionPanel*>(each.widget), nullptr) << "parked on a panel";
        }
        const Focused& handed = focused.back();
        QWidget* control = handed.widget;
        EXPECT_EQ(QApplication::focusWidget(), control);
        EXPECT_TRUE(control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus))
            << described(*control);
        EXPECT_FALSE(control->visibleRegion().isEmpty()) << described(*control) << " is out of view";
        ASSERT_NE(actedOn, nullptr);
        EXPECT_NEAR(actedOn->mapToGlobal(QPoint(0, 0)).y(), actedOnPlace.y(), 3)
            << described(*actedOn) << " moved: the column scrolled";

        // Tab goes on from it, and the control it left shows it had the focus.
        const auto chain = ScreenFocusOrder::chain(window());
        const auto at = [&](const QWidget* widget) { return std::find(chain.begin(), chain.end(), widget); };
        QTest::keyClick(control, Qt::Key_Tab);
        QWidget* after = QApplication::focusWidget();
        ASSERT_NE(after, nullptr);
        ASSERT_NE(at(control), chain.end()) << described(*control);
        EXPECT_GT(at(after), at(control)) << described(*after) << " stands before " << described(*control);
        EXPECT_GT(differingPixels(handed.drawn, control->grab().toImage()), 100)
            << described(*control) << " showed no focus";
    }
}

// ---- Enter on a focused button --------------------------------------------------------------------------------

// Enter and the keypad's Enter press the focused button, once, as Space does: a button, a tool button, the toggle and
// the Account button (whose menu opens). A text editor keeps Enter for its line break.
TEST_F(RealControlsTest, EnterAndTheKeypadsEnterPressTheFocusedButton) {
    auto* account = window().accountMenu();
    const char* const names[] = {"checkDocs", "refreshProjects", "projectCredentialSettings", "accountPreferences"};
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Return, Qt::NoModifier},
                                                              {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const char* name : names) {
        auto* button = window().findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        bringIntoSight(*button);
        for (const auto& [key, modifiers] : keys) {
            SCOPED_TRACE(std::string(name) + (key == Qt::Key_Enter ? " keypad Enter" : " Enter"));
            const bool checked = button->isChecked();
            QWidget* before = ScreenFocusOrder::next(window(), button, false);
            ASSERT_TRUE(focus(*before));
            QTest::keyClick(before, Qt::Key_Tab);
            ASSERT_TRUE(button->hasFocus()) << described(*QApplication::focusWidget());
            int pressed = 0;
            const auto watch = QObject::connect(button, &QAbstractButton::clicked, [&] { ++pressed; });
            // The Account button's menu, open: closed again by the test.
            bool menuShown = false;
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (!account->menu()->isVisible()) return;
                menuShown = true;
                account->menu()->close();
            });
            closer.start(20);
            QTest::keyClick(button, key, modifiers);
            if (button == account) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return menuShown; }, 15000)) << "its menu opened";
            }
            closer.stop();
            QObject::disconnect(watch);
            EXPECT_EQ(pressed, 1);
            if (button->isCheckable()) {
                EXPECT_NE(button->isChecked(), checked) << "the toggle turned";
            }
            settle();
        }
    }

    auto* prompt = window().findChild<QWidget*>(QStringLiteral("taskPrompt"))->findChild<QPlainTextEdit*>();
    ASSERT_NE(prompt, nullptr);
    prompt->setPlainText(QStringLiteral("Split the upload module"));
    prompt->moveCursor(QTextCursor::End);
    ASSERT_TRUE(focus(*prompt));
    QTest::keyClick(prompt, Qt::Key_Return);
    QTest::keyClick(prompt, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("Split the upload module\n\n")) << "the editor keeps its Enter";
}

// ---- how the controls are drawn -----------------------------------------------------------------------------

// Every stop of Tab in the window, reached by Tab, is drawn differently from how it is drawn without the focus (the
// text editors of the task prompt, a review comment and the pull request body among them, once only a caret), in the
// light, dark and system appearances; a text field's focus is a ring of the accent two pixels wide that stands from
// its background. Kept as pictures in both languages.
TEST_F(RealControlsTest, EveryControlWithTheFocusShowsIt) {
    test::fillAgentContent(hub());
    test::fillDiffReviewContent(hub());
    settle();
    for (const auto appearance :
         {UserInterfaceAppearance::light, UserInterfaceAppearance::dark, UserInterfaceAppearance::system}) {
        SCOPED_TRACE(std::string(enumName(appearance)));
        world.app->preferences().setAppearance(appearance);
        test::processPendingEvents();
        const auto stops = ScreenFocusOrder::chain(window());
        ASSERT_GT(stops.size(), 40u);
        std::vector<std::string> unmarked;
        for (QWidget* stop : stops) {
            QWidget* before = ScreenFocusOrder::next(window(), stop, false);
            ASSERT_TRUE(focus(*before));
            const QImage without = stop->grab().toImage();
            QTest::keyClick(before, Qt::Key_Tab);
            ASSERT_TRUE(stop->hasFocus()) << described(*stop);
            const QImage with = stop->grab().toImage();
            const int differing = differingPixels(with, without);
            if (differing <= 100) unmarked.push_back(described(*stop) + ": " + std::to_string(differing) + " pixels");
            if (qobject_cast<QLineEdit*>(stop) != nullptr || qobject_cast<QPlainTextEdit*>(stop) != nullptr) {
                const QColor base = stop->palette().color(QPalette::Base);
                for (const int x : {0, 1}) {
                    EXPECT_GE(contrast(with.pixelColor(x, with.height() / 2), base), 3.0)
                        << described(*stop) << ": the ring's column " << x;
                }
            }
        }
        EXPECT_TRUE(unmarked.empty()) << unmarked.size()
                                      << " controls show no focus: " << testing::PrintToString(unmarked);
    }

    // As the user sees them, in both languages and both appearances.
    const std::pair<const char*, const char*> shown[] = {{"taskPrompt", "editor"},
                                                         {"commentMessage", "editor"},
                                                         {"pullRequestBody", "editor"},
                                                         {nullptr, "commentRows"}};
    for (const auto language : {UserInterfaceLanguage::english, UserInterfaceLanguage::simplifiedChinese}) {
        for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
            world.app->preferences().setLanguage(language);
            world.app->preferences().setAppearance(appearance);
            test::processPendingEvents();
            for (const auto& [holder, name] : shown) {
                QWidget* inside =
                    holder != nullptr ? window().findChild<QWidget*>(QString::fromLatin1(holder)) : &window();
                ASSERT_NE(inside, nullptr) << holder;
                auto* widget = inside->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_NE(widget, nullptr) << name;
                QWidget* before = ScreenFocusOrder::next(window(), widget, false);
                ASSERT_TRUE(focus(*before));
                QTest::keyClick(before, Qt::Key_Tab);
                ASSERT_TRUE(widget->hasFocus());
                if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) {
                    EXPECT_EQ(editor->verticalScrollBar()->maximum(), 0) << holder << ": its lines shown whole";
                }
                QWidget* around = widget->parentWidget();
                const QRect area = QRect(widget->mapTo(around, QPoint(0, 0)), widget->size()).adjusted(-8, -8, 8, 8);
                saveScreenshot(*around,
                               QStringLiteral("focused-%1-%2-%3.png")
                                   .arg(QString::fromLatin1(holder != nullptr ? holder : name),
                                        QString::fromLatin1(enumName(language).data()),
                                        QString::fromLatin1(enumName(appearance).data())),
                               area);
            }
        }
    }
}

// ---- how the controls are drawn -----------------------------------------------------------------------------

// "Do Next" is drawn differently with the keyboard focus, in both appearances, as every button is.
TEST_F(RealControlsTest, DoNextShowsTheKeyboardFocus) {
    hub().set<WorkbenchField::taskPrompt>("Split the upload module");
    settle();
    auto* doNext = window().findChild<QAbstractButton*>(QStringLiteral("doNext"));
    ASSERT_NE(doNext, nullptr);
    ASSERT_TRUE(doNext->isEnabled()) << "the recommended action can run";
    for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        SCOPED_TRACE(std::string(enumName(appearance)));
        world.app->preferences().setAppearance(appearance);
        test::processPendingEvents();
        // Reached by Tab from the stop before it, which is how the keyboard's focus is shown.
        QWidget* before = ScreenFocusOrder::next(window(), doNext, false);
        ASSERT_NE(before, nullptr);
        ASSERT_TRUE(focus(*before));
        const QImage without = doNext->grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(QTest::qWaitFor([&] { return doNext->hasFocus(); }, 15000));
        ASSERT_TRUE(window().testAttribute(Qt::WA_KeyboardFocusChange));
        const QImage with = doNext->grab().toImage();
        saveScreenshot(*doNext,
                       QStringLiteral("do-next-focused-%1.png").arg(QString::fromLatin1(enumName(appearance).data())));
        int differing = 0;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) differing += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
        }
        EXPECT_GT(differing, 100) << "the focus changed " << differing << " pixels";
    }
}

// How the focus marks a control: the part of its picture the focus changed, and how many pixels there stand at least
// 3:1 from what was drawn in their place without the focus (the contrast of the mark against what it lies on, as the
// web's accessibility guidelines measure a focus indicator).
struct FocusMark {
    QRect changed;
    int standing = 0;

    static FocusMark between(const QImage& with, const QImage& without) {
        FocusMark mark;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                if (with.pixel(x, y) == without.pixel(x, y)) continue;
                mark.changed |= QRect(x, y, 1, 1);
                if (contrast(with.pixelColor(x, y), without.pixelColor(x, y)) >= 3.0) ++mark.standing;
            }
        }
        return mark;
    }
    /// A mark that goes round what it marks: standing pixels for three quarters of a line round the part that
    /// changed at the least, and a hundred.
    bool shows() const {
        const int around = 2 * (changed.width() + changed.height());
        return standing >= 100 && 4 * standing >= 3 * around;
    }
    std::string described() const {
        return std::to_string(standing) + " pixels stand 3:1 in a change of " + std::to_string(changed.width()) + "x" +
               std::to_string(changed.height());
    }
};

/// The part of `widget`'s parent that shows it and a margin around it, kept in screenshots/window as `name`.
void saveWithSurroundings(QWidget& widget, const QString& name) {
    QWidget* around = widget.parentWidget();
    const QRect area = QRect(widget.mapTo(around, QPoint(0, 0)), widget.size()).adjusted(-8, -8, 8, 8);
    const QDir output(QDir::current().filePath(QStringLiteral("screenshots/window")));
    QDir().mkpath(output.path());
    EXPECT_TRUE(around->grab(area).save(output.filePath(name))) << name.toStdString();
}

// Every stop of Tab, reached by Tab, shows a mark that stands 3:1 from what it is drawn on, going round what it marks,
// in English and Chinese, light and dark: among them the controls whose focus was a faint tint of about 1.2:1 on the
// dark window (the Account button, the project list's refresh button, the project credentials toggle, also expanded)
// and one of every kind (a button, the default button, a picker, a field, a text editor, a stepper, a list, a stage of
// the timeline), kept as pictures with what stands around them.
TEST_F(RealControlsTest, EveryFocusedControlShowsAMarkThatStandsThreeToOneFromWhatItLiesOn) {
    hub().set<WorkbenchField::taskPrompt>("Split the upload module");
    test::fillAgentContent(hub());
    test::fillDiffReviewContent(hub());
    settle();
    struct Named {
        const char* holder;
        const char* name;
        const char* kind;
    };
    const Named named[] = {
        {nullptr, "accountPreferences", "account-button"},
        {nullptr, "refreshProjects", "tool-button"},
        {nullptr, "projectCredentialSettings", "toggle"},
        {nullptr, "research", "button"},
        {nullptr, "doNext", "default-button"},
        {"commentSeverity", "options", "picker"},
        {"projectFilter", "editor", "field"},
        {"taskPrompt", "editor", "text-editor"},
        {nullptr, "maximumConversationTurns", "stepper"},
        {nullptr, "projectList", "list"},
        {nullptr, "timelineRow-intake", "timeline-stage"},
    };
    const auto find = [this](const Named& each) {
        QWidget* inside =
            each.holder != nullptr ? window().findChild<QWidget*>(QString::fromLatin1(each.holder)) : &window();
        return inside != nullptr ? inside->findChild<QWidget*>(QString::fromLatin1(each.name)) : nullptr;
    };
    // Reached by Tab from the stop before it, as a keyboard's user reaches it: the picture without and with the focus.
    const auto reach = [this](QWidget& stop) -> std::optional<FocusMark> {
        QWidget* before = ScreenFocusOrder::next(window(), &stop, false);
        if (before == nullptr || !focus(*before)) return std::nullopt;
        const QImage without = stop.grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        if (!stop.hasFocus()) return std::nullopt;
        return FocusMark::between(stop.grab().toImage(), without);
    };
    inEachLanguageAndAppearance([&](const QString& shown) {
        const auto stops = ScreenFocusOrder::chain(window());
        ASSERT_GT(stops.size(), 40u);
        for (const auto& each : named) {
            QWidget* widget = find(each);
            ASSERT_NE(widget, nullptr) << each.name;
            EXPECT_NE(std::find(stops.begin(), stops.end(), widget), stops.end()) << each.kind << " is no stop";
        }
        std::vector<std::string> faint;
        for (QWidget* stop : stops) {
            const auto mark = reach(*stop);
            ASSERT_TRUE(mark) << described(*stop) << " is not reached by Tab";
            if (!mark->shows()) faint.push_back(described(*stop) + ": " + mark->described());
            for (const auto& each : named) {
                if (find(each) != stop) continue;
                saveWithSurroundings(*stop,
                                     QStringLiteral("focus-mark-%1-%2.png").arg(QString::fromLatin1(each.kind), shown));
            }
        }
        EXPECT_TRUE(faint.empty()) << faint.size()
                                   << " controls show a faint focus or none: " << testing::PrintToString(faint);

        // The credentials toggle expanded: its mark on the face of a checked button.
        auto* toggle = window().findChild<QAbstractButton*>(QStringLiteral("projectCredentialSettings"));
        toggle->setChecked(true);
        test::processPendingEvents();
        bringIntoSight(*toggle);
        const auto expanded = reach(*toggle);
        ASSERT_TRUE(expanded);
        EXPECT_TRUE(expanded->shows()) << "the toggle expanded: " << expanded->described();
        saveWithSurroundings(*toggle, QStringLiteral("focus-mark-toggle-expanded-%1.png").arg(shown));
        toggle->setChecked(false);
        test::processPendingEvents();
    });
}

// With Reject focused beside Activate, the default button, the two are marked differently: Reject shows the focus
// mark, not the outline of the accent that marks the default button (both showed the same one-pixel outline), and
// Activate keeps its outline. Kept as pictures of the pair in both languages and both appearances.
TEST_F(RealControlsTest, AFocusedButtonBesideTheDefaultOneLooksFocusedNotDefault) {
    approveResearchAndContext();
    hub().pipeline().proposeGoalDrivenPlan();
    settle();
    auto* reject = window().findChild<QPushButton*>(QStringLiteral("rejectPlan"));
    auto* activate = window().findChild<QPushButton*>(QStringLiteral("activatePlan"));
    ASSERT_NE(reject, nullptr);
    ASSERT_NE(activate, nullptr);
    ASSERT_TRUE(reject->isEnabled() && activate->isEnabled()) << hub().state().statusMessage;
    ASSERT_TRUE(activate->isDefault());
    ASSERT_FALSE(reject->isDefault());
    bringIntoSight(*reject);
    inEachLanguageAndAppearance([&](const QString& shown) {
        QWidget* before = ScreenFocusOrder::next(window(), reject, false);
        ASSERT_TRUE(focus(*before));
        const QImage plain = reject->grab().toImage();
        // Reject drawn as the default button, without the focus: what the default button's mark looks like on it.
        reject->setDefault(true);
        const QImage asDefault = reject->grab().toImage();
        reject->setDefault(false);
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(reject->hasFocus());
        const QImage focused = reject->grab().toImage();

        const auto mark = FocusMark::between(focused, plain);
        EXPECT_TRUE(mark.shows()) << mark.described();
        // Fusion tints the default button's face a little too: what tells the two apart is a mark that stands from
        // the default button's drawing.
        const auto unlikeDefault = FocusMark::between(focused, asDefault);
        EXPECT_TRUE(unlikeDefault.shows()) << "the focus looks like the default button: " << unlikeDefault.described();
        EXPECT_GT(differingPixels(asDefault, plain), 2 * (reject->width() + reject->height()))
            << "the default button is marked";
        EXPECT_TRUE(activate->isDefault());

        QWidget* row = reject->parentWidget();
        const QRect pair = QRect(reject->mapTo(row, QPoint(0, 0)), reject->size())
                               .united(QRect(activate->mapTo(row, QPoint(0, 0)), activate->size()))
                               .adjusted(-8, -8, 8, 8);
        saveScreenshot(*row, QStringLiteral("focused-beside-default-%1.png").arg(shown), pair);
    });
}

// The follow-up composer of an agent card, empty: its field is framed and its bounds stand from the card around
// it, and the placeholder is drawn dimmer than typed text; in light and dark.
TEST_F(RealControlsTest, TheFollowUpComposerShowsItsBoundsAndADimmedPlaceholderInBothAppearances) {
    test::fillAgentContent(hub());
    settle();
    auto* orchestration = window().findChild<WorkspaceOrchestrationView*>(QStringLiteral("WorkspaceOrchestrationView"));
    ASSERT_NE(orchestration, nullptr);
    ExternalAgentCard* card = nullptr;
    for (auto* shown : orchestration->externalAgents()->cards()) {
        if (shown->composer()->isVisible() && shown->draftField()->text().isEmpty()) card = shown;
    }
    ASSERT_NE(card, nullptr) << "a card with an empty composer";
    auto* editor = qobject_cast<QPlainTextEdit*>(card->draftField()->editor());
    ASSERT_NE(editor, nullptr);
    auto* column = window().findChild<QScrollArea*>(QStringLiteral("detailColumn"));
    column->ensureWidgetVisible(editor);
    ASSERT_TRUE(focus(*filterField())) << "the composer without the focus";

    for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
        SCOPED_TRACE(std::string(enumName(appearance)));
        world.app->preferences().setAppearance(appearance);
        test::processPendingEvents();
        ASSERT_NE(qobject_cast<WorkbenchFusionStyle*>(QApplication::style()), nullptr);
        const QPalette palette = editor->palette();
        const QColor placeholder = palette.color(QPalette::PlaceholderText);
        const QColor text = palette.color(QPalette::Text);
        const QColor base = palette.color(QPalette::Base);
        EXPECT_NE(placeholder.rgb(), text.rgb());
        EXPECT_GE(contrast(placeholder, base), 4.5);
        EXPECT_NE(editor->frameShape(), QFrame::NoFrame);
        EXPECT_GT(editor->frameWidth(), 0);

        // The card as drawn, the field and a margin of the card around it.
        const QRect field(editor->mapTo(card, QPoint(0, 0)), editor->size());
        const QImage picture = card->grab(field.adjusted(-4, -4, 4, 4)).toImage();
        saveScreenshot(
            *card, QStringLiteral("follow-up-composer-%1.png").arg(QString::fromLatin1(enumName(appearance).data())));
        const QColor around = picture.pixelColor(1, picture.height() / 2);
        EXPECT_LT(contrast(around, base), 1.1) << "the card is of the base colour, as the field inside it";
        double border = 1;
        for (int x = 2; x < 8; ++x)
            border = std::max(border, contrast(picture.pixelColor(x, picture.height() / 2), around));
        EXPECT_GE(border, 2.5) << "the field's left edge stands from the card";
        double strongest = 1;
        for (int y = 8; y < picture.height() - 8; ++y) {
            for (int x = 10; x < picture.width() / 2; ++x) {
                strongest = std::max(strongest, contrast(picture.pixelColor(x, y), base));
            }
        }
        EXPECT_LE(strongest, contrast(placeholder, base) + 0.3) << "the placeholder no brighter than its colour";
        EXPECT_LT(strongest, contrast(text, base) - 2) << "nor drawn as typed text";
    }
}

// ---- the fields as they work -------------------------------------------------------------------------------

// A stepper's field is a label, not a text to edit: focused by Tab, clicked, double-clicked, dragged over, given
// Ctrl+A, Shift+Home, Enter or digits, it selects nothing and its label stays, and the pointer over it is no text
// cursor; its arrow keys step it, and the step reaches the hub. For the three steppers of the column.
TEST_F(RealControlsTest, AStepperTakesItsStepsAndNothingATextFieldWould) {
    auto* column = window().findChild<QScrollArea*>(QStringLiteral("detailColumn"));
    for (const char* name :
         {"customModelContextWindowTokens", "maximumConversationTurns", "maximumConversationBytes"}) {
        SCOPED_TRACE(name);
        auto* stepper = window().findChild<QAbstractSpinBox*>(QString::fromLatin1(name));
        ASSERT_NE(stepper, nullptr);
        column->ensureWidgetVisible(stepper);
        test::processPendingEvents();
        auto* field = stepper->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        const QString label = field->text();
        const auto nothingSelected = [&](const char* after) {
            EXPECT_FALSE(field->hasSelectedText()) << after << ": " << field->selectedText().toStdString();
            EXPECT_EQ(field->text(), label) << after;
        };
        ASSERT_TRUE(focus(*stepper));
        nothingSelected("the focus by Tab");
        const QPoint inText(field->width() / 3, field->height() / 2);
        const QPoint onStepper = field->mapTo(stepper, inText);
        QWidget* under = QApplication::widgetAt(stepper->mapToGlobal(onStepper));
        ASSERT_NE(under, nullptr);
        EXPECT_NE(under->cursor().shape(), Qt::IBeamCursor) << "a text cursor over the label";
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(stepper->mapToGlobal(onStepper)));
        nothingSelected("a click");
        QTest::mouseDClick(under, Qt::LeftButton, {}, under->mapFromGlobal(stepper->mapToGlobal(onStepper)));
        nothingSelected("a double-click");
        QTest::mousePress(under, Qt::LeftButton, {}, under->mapFromGlobal(stepper->mapToGlobal(QPoint(4, 4))));
        QTest::mouseMove(under, under->mapFromGlobal(stepper->mapToGlobal(onStepper)));
        QTest::mouseRelease(under, Qt::LeftButton, {}, under->mapFromGlobal(stepper->mapToGlobal(onStepper)));
        nothingSelected("a drag");
        QTest::keyClick(stepper, Qt::Key_A, Qt::ControlModifier);
        nothingSelected("Ctrl+A");
        QTest::keyClick(stepper, Qt::Key_Home, Qt::ShiftModifier);
        nothingSelected("Shift+Home");
        QTest::keyClick(stepper, Qt::Key_Return);
        nothingSelected("Enter");
        const int before = stepper->property("value").toInt();
        QTest::keyClicks(stepper, QStringLiteral("42"));
        nothingSelected("typed digits");
        EXPECT_EQ(stepper->property("value").toInt(), before);
        QTest::keyClick(stepper, Qt::Key_Up);
        EXPECT_GT(stepper->property("value").toInt(), before) << "the arrow key steps";
        EXPECT_NE(field->text(), label);
        EXPECT_FALSE(field->hasSelectedText()) << "after a step";
        settle();
        EXPECT_EQ(
            hub().state().customModelContextWindowTokens == stepper->property("value").toInt() ||
                hub().state().projectModelSettingsDraft.maximumConversationTurns ==
                    stepper->property("value").toInt() ||
                hub().state().projectModelSettingsDraft.maximumConversationBytes == stepper->property("value").toInt(),
            true)
            << "the step reached the hub";
    }
}

// The one-line Review comment box shows no scroll bar while its lines fit, from its first showing, empty: its
// editor's frame, widened by the style after the editor was made, is counted. Up to three lines it grows; a fourth
// scrolls. In English and Chinese, light and dark.
TEST_F(RealControlsTest, TheReviewCommentBoxShowsNoScrollBarWhileItsLinesFit) {
    auto* message = window().findChild<WorkbenchTextField*>(QStringLiteral("commentMessage"));
    ASSERT_NE(message, nullptr);
    auto* editor = qobject_cast<QPlainTextEdit*>(message->editor());
    ASSERT_NE(editor, nullptr);
    auto* column = window().findChild<QScrollArea*>(QStringLiteral("detailColumn"));
    column->ensureWidgetVisible(editor);
    test::processPendingEvents();
    ASSERT_TRUE(message->text().isEmpty());
    const auto scrolls = [&] {
        return editor->verticalScrollBar()->isVisible() || editor->verticalScrollBar()->maximum() > 0;
    };
    EXPECT_FALSE(scrolls()) << "empty, as first shown: " << editor->height() << " px high";
    saveScreenshot(*message, QStringLiteral("review-comment-empty.png"));
    for (const auto language : {UserInterfaceLanguage::english, UserInterfaceLanguage::simplifiedChinese}) {
        for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
            SCOPED_TRACE(std::string(enumName(language)) + " " + std::string(enumName(appearance)));
            world.app->preferences().setLanguage(language);
            world.app->preferences().setAppearance(appearance);
            for (const char* text : {"", "one", "one\ntwo\nthree", ""}) {
                message->setText(QString::fromUtf8(text));
                settle();
                EXPECT_FALSE(scrolls()) << "'" << text << "'";
            }
            saveScreenshot(*message, QStringLiteral("review-comment-empty-%1-%2.png")
                                         .arg(QString::fromLatin1(enumName(language).data()),
                                              QString::fromLatin1(enumName(appearance).data())));
            message->setText(QStringLiteral("one\ntwo\nthree\nfour"));
            settle();
            EXPECT_EQ(message->shownLines(), 3);
            EXPECT_TRUE(scrolls()) << "four lines in three";
            message->setText(QString());
            settle();
        }
    }
}

// The Account button's menu arrow stands whole beside its title, level with it, clear of the menu bar's lower edge:
// found in the menu bar as drawn, as the marks right of a gap after the icon and title. In English and Chinese, light
// and dark (the CTest test window_real_display_scaled runs it at a scale of 1.5 too).
TEST_F(RealControlsTest, TheAccountButtonsArrowStandsWholeBesideItsTitle) {
    auto* account = window().findChild<AccountPreferencesToolbar*>(QStringLiteral("accountPreferences"));
    ASSERT_NE(account, nullptr);
    QMenuBar* bar = window().menuBar();
    for (const auto language : {UserInterfaceLanguage::english, UserInterfaceLanguage::simplifiedChinese}) {
        for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
            const QString suffix = QStringLiteral("%1-%2").arg(QString::fromLatin1(enumName(language).data()),
                                                               QString::fromLatin1(enumName(appearance).data()));
            SCOPED_TRACE(suffix.toStdString());
            world.app->preferences().setLanguage(language);
            world.app->preferences().setAppearance(appearance);
            settle();
            QTest::mouseMove(&window(), QPoint(window().width() / 2, window().height() / 2));
            test::processPendingEvents();
            ASSERT_TRUE(bar->geometry().contains(account->geometry().translated(bar->pos())));
            const QRect button(account->mapTo(bar, QPoint(0, 0)), account->size());
            const QImage drawn = bar->grab().toImage();
            const qreal ratio = drawn.devicePixelRatio();
            const QRect inDevice(QPointF(button.topLeft() * ratio).toPoint(), QSizeF(button.size() * ratio).toSize());
            saveScreenshot(*bar, QStringLiteral("account-button-%1.png").arg(suffix), button.adjusted(-4, 0, 0, 0));
            // The marks: the columns of the button that hold a pixel far from the bar's own colour there.
            const QColor ground = drawn.pixelColor(inDevice.left() + 1, inDevice.top() + 1);
            const auto ink = [&](int x, int y) {
                const QColor colour = drawn.pixelColor(x, y);
                return std::abs(colour.lightness() - ground.lightness()) > 60;
            };
            struct Span {
                int left = -1;
                int right = -1;
                int top = std::numeric_limits<int>::max();
                int bottom = -1;
            };
            std::vector<Span> spans;
            int blank = 0;
            for (int x = inDevice.left(); x <= inDevice.right(); ++x) {
                int top = -1;
                int bottom = -1;
                for (int y = inDevice.top(); y <= inDevice.bottom(); ++y) {
                    if (!ink(x, y)) continue;
                    if (top < 0) top = y;
                    bottom = y;
                }
                if (top < 0) {
                    ++blank;
                    continue;
                }
                if (spans.empty() || blank >= static_cast<int>(3 * ratio)) spans.emplace_back();
                blank = 0;
                Span& span = spans.back();
                if (span.left < 0) span.left = x;
                span.right = x;
                span.top = std::min(span.top, top);
                span.bottom = std::max(span.bottom, bottom);
            }
            ASSERT_GE(spans.size(), 2u) << "the title and, apart from it, the arrow";
            const Span& arrow = spans.back();
            Span title = spans.front();
            for (std::size_t index = 1; index + 1 < spans.size(); ++index) {
                title.top = std::min(title.top, spans[index].top);
                title.bottom = std::max(title.bottom, spans[index].bottom);
            }
            EXPECT_GE(arrow.right - arrow.left + 1, static_cast<int>(5 * ratio)) << "an arrow drawn whole";
            EXPECT_GE(arrow.bottom - arrow.top + 1, static_cast<int>(3 * ratio)) << "an arrow drawn whole";
            EXPECT_LE(arrow.bottom, static_cast<int>((bar->height() - 3) * ratio)) << "clear of the bar's lower edge";
            EXPECT_LE(std::abs((arrow.top + arrow.bottom) - (title.top + title.bottom)), static_cast<int>(4 * ratio))
                << "level with the title: arrow " << arrow.top << ".." << arrow.bottom << ", title " << title.top
                << ".." << title.bottom;
        }
    }
}

}  // namespace
}  // namespace tolvarine
