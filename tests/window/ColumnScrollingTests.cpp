// The detail column under a user's hands, in the main window against the real hub: the wheel over a picker or
// stepper without the focus scrolls the column and changes neither the hub nor the store, and so does a turn that
// scrolls a focused one under the pointer (a focused one turned on purpose still takes it); what the user looks at (the
// focused widget, the last one clicked, the top of the view) stays where it is on screen while a panel above it grows
// or shrinks; the live Codex panel stays in view while its turn streams and the panel above it grows; and only the
// timeline's navigation moves the column.
#include "LiveTurnFixtures.hpp"
#include "PlanFixtures.hpp"
#include "WheelTurn.hpp"
#include "WindowWorld.hpp"

#include "foundation/CloudSyncHTTPTransport.hpp"
#include "foundation/Json.hpp"
#include "interface/ControlWheelGuard.hpp"
#include "interface/ScreenFocusOrder.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/TurnSlices.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "window/AnchoredScrollArea.hpp"
#include "window/PanelColumn.hpp"
#include "window/SidebarView.hpp"
#include "window/TaskTimelineRow.hpp"
#include "window/TaskTimelineView.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stop_token>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

// The first control in `view` that a click focuses: a selectable text counts, though it takes the focus only
// once the user reaches for it.
QWidget* firstFocusable(QWidget& view) {
    for (auto* each : view.findChildren<QWidget*>()) {
        const auto* text = qobject_cast<ElidingLabel*>(each);
        if (each->isVisible() && each->isEnabled() &&
            ((each->focusPolicy() & Qt::ClickFocus) || (text != nullptr && text->isSelectable())) &&
            each->focusProxy() == nullptr && qobject_cast<QAbstractScrollArea*>(each) == nullptr) {
            return each;
        }
    }
    return nullptr;
}

using test::HubWorld;
using test::processEventsUntil;
using test::processPendingEvents;

class ColumnScrollingTest : public test::WindowFixture {
protected:
    void SetUp() override {
        start(true, true);
        window().resize(1400, 900);
        settle();
    }

    AnchoredScrollArea& area() { return *view().detail(); }
    QScrollBar& bar() { return *area().verticalScrollBar(); }
    QWidget& panel(const char* name) {
        auto* found = view().column()->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    /// The widget's top on screen, in the column's view.
    int onScreen(const QWidget& widget) { return widget.mapTo(area().viewport(), QPoint(0, 0)).y(); }
    bool inView(const QWidget& widget) {
        return QRect(widget.mapTo(area().viewport(), QPoint(0, 0)), widget.size())
            .intersects(area().viewport()->rect());
    }
    /// Scrolls the column (as the user does) until the widget stands in the middle of the view.
    void centre(const QWidget& widget) {
        const QPoint place = widget.mapTo(view().column(), QPoint(0, 0));
        area().horizontalScrollBar()->setValue(place.x() - area().viewport()->width() / 2);
        bar().setValue(place.y() - area().viewport()->height() / 2);
        processPendingEvents();
    }
    /// The layouts a change asked for, made, and the column's hold with them.
    void laidOut() {
        for (int round = 0; round < 3; ++round) processPendingEvents();
    }
    /// The layouts a change asked for, made, and the window drawn at once: what the user sees first, before anything
    /// else queued runs.
    void firstFrame() {
        for (int round = 0; round < 8; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QEvent draw(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window(), &draw);
    }
    /// On a real display, the window as drawn, kept in screenshots/window beside the tests.
    void picture(const char* name) {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
        const QDir output(QDir::current().filePath(QStringLiteral("screenshots/window")));
        QDir().mkpath(output.path());
        EXPECT_TRUE(window().grab().save(output.filePath(QString::fromLatin1(name))));
    }
    /// The focus in the sidebar's filter, clicked: nothing in the column is focused or was clicked last.
    void actOutsideTheColumn() {
        QWidget* filter = view().sidebar()->filterField()->editor();
        QTest::mouseClick(filter, Qt::LeftButton);
        ASSERT_TRUE(filter->hasFocus());
    }

    /// The project's database and its journals, byte for byte, once the writer has written what it was given.
    std::string storedBytes() {
        HubWorld::settle(hub());
        std::string bytes;
        auto* writer = hub().storeWriter();
        if (writer == nullptr) return bytes;
        writer->flush();
        processPendingEvents();
        for (const auto& file : {writer->path(), writer->path() + "-wal", writer->path() + "-journal"}) {
            std::ifstream in(file, std::ios::binary);
            bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return bytes;
    }

    /// The fake app-server plays `steps` from now on.
    void useCodexScript(const Json& steps) const {
        const auto& directory = world.hub.directory;
        const auto script = directory.write("codex-script.json", json::dump(steps));
        directory.writeExecutable("bin/codex", "#!/bin/sh\nexport FAKE_CODEX_LOG='" +
                                                   world.hub.agentLogPath().string() + "'\nexec '" +
                                                   test::supportDirectory() + "/fake-codex-app-server' --script '" +
                                                   script.string() + "' \"$@\"\n");
    }
};

// ---- the wheel -----------------------------------------------------------------------------------------------

TEST_F(ColumnScrollingTest, TheWheelOverAnUnfocusedTaskModelPickerScrollsAndChangesNothing) {
    // A proposed plan: its cards, made after start-up, each carry a task model picker.
    test::storeResearch(hub(), true);
    const auto& state = hub().state();
    hub().set<WorkbenchField::contextPack>(
        test::boundContextPack(state.taskRun, world.project, state.taskPrompt, state.projectPolicy.policyHash));
    hub().pipeline().proposeGoalDrivenPlan();
    settle();
    ASSERT_TRUE(hub().state().goalPlanRevision);
    ASSERT_EQ(hub().state().goalPlanRevision->state, PlanRevisionState::proposed);
    WorkbenchPicker* picker = nullptr;
    for (auto* each : view().column()->findChildren<WorkbenchPicker*>(QStringLiteral("taskModel"))) {
        if (each->isVisible() && each->options().size() > 1) {
            picker = each;
            break;
        }
    }
    ASSERT_NE(picker, nullptr) << "a plan card with a model to pick";
    QComboBox* options = picker->comboBox();
    actOutsideTheColumn();
    centre(*options);

    const auto before = hub().state();
    const auto fingerprint = before.goalPlanRevision->bindingFingerprint();
    const auto stored = storedBytes();
    const QVariant shown = picker->currentValue();
    const int scrolled = bar().value();
    for (int turn = 0; turn < 3; ++turn) {
        test::turnWheel(*options, 1);
        laidOut();
    }
    EXPECT_GT(bar().value(), scrolled) << "the column scrolled";
    EXPECT_FALSE(options->hasFocus()) << "the wheel gives no focus";
    EXPECT_EQ(picker->currentValue(), shown);
    EXPECT_EQ(hub().state().goalPlanRevision->bindingFingerprint(), fingerprint);
    EXPECT_EQ(hub().state(), before);
    EXPECT_EQ(storedBytes(), stored) << "nothing was written";

    // Focused, the picker takes the wheel: the pin is recorded, and the column stays.
    centre(*options);
    options->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(options->hasFocus());
    const int focusedAt = onScreen(*options);
    test::turnWheel(*options, 1);
    laidOut();
    EXPECT_NE(picker->currentValue(), shown);
    EXPECT_EQ(hub().state().statusMessage, "Task model override recorded in the proposed revision");
    EXPECT_NE(hub().state().goalPlanRevision->bindingFingerprint(), fingerprint);
    EXPECT_NEAR(onScreen(*options), focusedAt, 3) << "the picker stays under the pointer";
}

TEST_F(ColumnScrollingTest, TheWheelOverEveryUnfocusedPickerAndStepperOfTheColumnChangesNothing) {
    passModelCallGate();
    actOutsideTheColumn();
    std::vector<QWidget*> controls;
    for (auto* each : view().column()->findChildren<QWidget*>()) {
        if (ControlWheelGuard::changesOnWheel(*each) && each->isVisible() && each->isEnabled())
            controls.push_back(each);
    }
    ASSERT_GE(controls.size(), 5u) << "routing, role and model pickers, the review's and the agents' pickers";
    const auto before = hub().state();
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->parentWidget()->objectName().toStdString() + "/" + control->objectName().toStdString());
        centre(*control);
        const int scrolled = bar().value();
        const auto* picker = qobject_cast<QComboBox*>(control);
        const auto* stepper = qobject_cast<QAbstractSpinBox*>(control);
        const QString shown = picker != nullptr    ? picker->currentText()
                              : stepper != nullptr ? stepper->text()
                                                   : QString();
        // Up where the column is at its end, down elsewhere: the column has somewhere to go.
        const int notches = scrolled >= bar().maximum() ? -1 : 1;
        EXPECT_TRUE(test::turnWheel(*control, notches)) << "the column took it";
        laidOut();
        EXPECT_NE(bar().value(), scrolled);
        EXPECT_EQ(picker != nullptr ? picker->currentText() : stepper != nullptr ? stepper->text() : QString(), shown);
        EXPECT_FALSE(control->hasFocus());
    }
    EXPECT_EQ(hub().state(), before);
}

// Model Routing's chief picker, clicked and its list closed with Escape, then the wheel turned a little above it to
// scroll the column: the notch that finds the picker under the pointer, turning on or after a pause, scrolls the
// column on, and neither the binding nor the store changes. Turned over it with the pointer moved onto it, it is the
// picker's.
TEST_F(ColumnScrollingTest, AFocusedPickerThatTheWheelScrollsUnderThePointerLetsTheColumnScrollOn) {
    auto* routing = view().column()->findChild<QWidget*>(QStringLiteral("ModelRoutingView"));
    ASSERT_NE(routing, nullptr);
    auto* chief = routing->findChild<QWidget*>(QStringLiteral("chief"));
    ASSERT_NE(chief, nullptr);
    auto* picker = chief->findChild<WorkbenchPicker*>(QStringLiteral("roleModel"));
    ASSERT_NE(picker, nullptr);
    ASSERT_GT(picker->options().size(), 1u) << "Auto and the routes to pick";
    QComboBox* options = picker->comboBox();
    centre(*options);
    QTest::mouseClick(options, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return options->view()->isVisible(); }, std::chrono::seconds(5)));
    QTest::keyClick(options->view(), Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !options->view()->isVisible(); }, std::chrono::seconds(5)));
    // The window has the keyboard back from the list (the offscreen platform gives it back to no window).
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    ASSERT_TRUE(options->hasFocus());

    const auto before = hub().state();
    const auto stored = storedBytes();
    const QVariant shown = picker->currentValue();
    const auto under = [&](QPoint point) {
        return QRect(options->mapTo(&window(), QPoint(0, 0)), options->size()).contains(point);
    };
    // The picker low in the view, so that the column has room to scroll on below it.
    const auto placeLow = [&] {
        bar().setValue(options->mapTo(view().column(), options->rect().center()).y() -
                       area().viewport()->height() * 3 / 4);
        processPendingEvents();
    };
    const int notch = bar().singleStep() * QApplication::wheelScrollLines();
    quint64 time = test::wheelClock();
    for (const quint64 pause : {quint64{80}, quint64{3000}}) {
        SCOPED_TRACE(pause);
        placeLow();
        ASSERT_GE(bar().maximum() - bar().value(), 5 * notch);
        // A notch above the picker; the wheel turned a notch every 80 ms until the picker stands under the pointer.
        const QPoint above = options->mapTo(&window(), options->rect().center() - QPoint(0, notch));
        ASSERT_FALSE(under(above));
        time += 10'000;
        for (int turned = 0; turned < 10 && !under(above); ++turned) {
            const int scrolled = bar().value();
            test::turnWheelAt(window(), above, 1, time += 80);
            laidOut();
            ASSERT_GT(bar().value(), scrolled);
        }
        ASSERT_TRUE(under(above)) << "the column brought the picker under the pointer";
        for (int turned = 0; turned < 3; ++turned) {
            const int scrolled = bar().value();
            test::turnWheelAt(window(), above, 1, time += turned == 0 ? pause : 80);
            laidOut();
            EXPECT_GT(bar().value(), scrolled) << "the column scrolled on";
        }
        EXPECT_TRUE(options->hasFocus());
        EXPECT_EQ(picker->currentValue(), shown);
    }
    EXPECT_EQ(hub().state(), before);
    EXPECT_TRUE(storedBytes() == stored) << "nothing was written";
    picture("column-wheel-past-focused-picker.png");

    // The pointer moved onto the picker, after a pause: the wheel is the picker's, and the binding is saved.
    placeLow();
    const int scrolled = bar().value();
    test::wheelClock() = time;
    test::turnWheel(*options, 1, QPoint(-options->width() / 4, 0));
    laidOut();
    EXPECT_NE(picker->currentValue(), shown);
    EXPECT_EQ(bar().value(), scrolled);
    EXPECT_FALSE(storedBytes() == stored);
}

// ---- the column's place --------------------------------------------------------------------------------------

TEST_F(ColumnScrollingTest, WhatTheUserLooksAtKeepsItsPlaceWhileAPanelAboveGrowsAndShrinks) {
    enum class Anchor { focused, clicked, top };
    struct Case {
        const char* name;
        Anchor anchor;
        const char* panel;
        bool atEnd;
    };
    const Case cases[] = {
        {"a focused control", Anchor::focused, "VerificationPanelView", false},
        {"a clicked text", Anchor::clicked, "PromptAssemblyView", false},
        {"the top of the view", Anchor::top, "ModelRoutingView", false},
        {"a focused control at the column's end", Anchor::focused, "SyncStatusView", true},
    };
    QWidget& above = panel("RunControlView");
    const int minimum = above.minimumHeight();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        actOutsideTheColumn();
        QWidget& target = panel(c.panel);
        QWidget* watched = nullptr;
        if (c.anchor == Anchor::focused) {
            watched = firstFocusable(target);
        } else if (c.anchor == Anchor::clicked) {
            for (auto* label : target.findChildren<QLabel*>()) {
                const auto* text = qobject_cast<ElidingLabel*>(label);
                if (label->isVisible() && label->focusPolicy() == Qt::NoFocus && !label->text().isEmpty() &&
                    (text == nullptr || !text->isSelectable())) {
                    watched = label;
                    break;
                }
            }
        }
        if (c.anchor == Anchor::top) watched = &target;
        ASSERT_NE(watched, nullptr);
        if (c.atEnd) {
            bar().setValue(bar().maximum());
            processPendingEvents();
        } else if (c.anchor == Anchor::top) {
            bar().setValue(target.mapTo(view().column(), QPoint(0, 0)).y() - 40);
            processPendingEvents();
        } else {
            centre(*watched);
        }
        if (c.anchor == Anchor::focused) {
            watched->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(watched->hasFocus());
        }
        if (c.anchor == Anchor::clicked) QTest::mouseClick(watched, Qt::LeftButton, {}, QPoint(2, 2));
        ASSERT_TRUE(inView(*watched));
        const int top = onScreen(*watched);
        const int scrolled = bar().value();

        above.setMinimumHeight(above.height() + 400);
        firstFrame();
        EXPECT_NEAR(onScreen(*watched), top, 3) << "in the first frame drawn after the growth";
        laidOut();
        ASSERT_TRUE(processEventsUntil([&] { return bar().value() >= scrolled + 396; }, std::chrono::seconds(10)))
            << "the column made up for the growth: " << bar().value() - scrolled;
        laidOut();
        EXPECT_NEAR(onScreen(*watched), top, 3) << "grown";
        if (c.anchor == Anchor::focused && !c.atEnd) picture("column-focus-held-over-a-grown-panel.png");

        above.setMinimumHeight(minimum);
        laidOut();
        processEventsUntil([&] { return std::abs(onScreen(*watched) - top) <= 3; }, std::chrono::seconds(10));
        EXPECT_NEAR(onScreen(*watched), top, 3) << "shrunk back";
        EXPECT_NEAR(bar().value(), scrolled, 3);
    }
}

/// The network as the research meets it, held: every request waits until the test lets the answers come (or the
/// request is stopped), then gets an empty page.
class HeldNetwork final : public CloudSyncHTTPTransport {
public:
    using CloudSyncHTTPTransport::send;
    CloudSyncHTTPResponse send(const HTTPRequest&, std::stop_token stop) override {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, stop, [this] { return m_open; });
        return {200, {}};
    }
    void letAnswer() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_opened;
    bool m_open = false;
};

class ResearchAgainTest : public ColumnScrollingTest {
protected:
    void SetUp() override {
        world.hub.httpTransport = network;
        ColumnScrollingTest::SetUp();
    }
    void TearDown() override { network->letAnswer(); }

    std::shared_ptr<HeldNetwork> network = std::make_shared<HeldNetwork>();
};

// Research Again under the pointer: while the research runs (its network held) the panel shows its running row in the
// height of the result it replaces, so the panels below stay where they were on screen and the user's next click
// lands where they aimed; once the new result comes, the panel takes its own height again.
TEST_F(ResearchAgainTest, ThePanelKeepsItsHeightUntilItsNewResearchComes) {
    test::storeResearch(hub(), false);
    settle();
    QWidget& research = panel("TaskCapabilityPreflightView");
    QWidget& below = panel("RunControlView");
    auto* again = research.findChild<QAbstractButton*>(QStringLiteral("researchAgain"));
    ASSERT_NE(again, nullptr);
    centre(*again);
    ASSERT_TRUE(inView(*again) && again->isEnabled());
    const int height = research.height();
    const int minimum = research.minimumHeight();
    const int belowAt = onScreen(below);
    const int scrolled = bar().value();

    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return hub().state().isTaskCapabilityPreflightRunning; }));
    laidOut();
    ASSERT_TRUE(research.findChild<QWidget*>(QStringLiteral("running"))->isVisible());
    ASSERT_FALSE(research.findChild<QWidget*>(QStringLiteral("result"))->isVisible()) << "the running row alone";
    EXPECT_EQ(research.height(), height);
    EXPECT_EQ(onScreen(below), belowAt) << "the panel below moved under the pointer";
    EXPECT_EQ(bar().value(), scrolled);

    network->letAnswer();
    ASSERT_TRUE(processEventsUntil([&] { return !hub().state().isTaskCapabilityPreflightRunning; }));
    settle();
    laidOut();
    EXPECT_TRUE(research.findChild<QWidget*>(QStringLiteral("result"))->isVisible());
    EXPECT_EQ(research.minimumHeight(), minimum);
    EXPECT_EQ(research.height(), research.heightForWidth(research.width())) << "its own height again";
}

TEST_F(ColumnScrollingTest, AFocusedControlBelowKeepsItsPlaceWhileAPlansCardsAboveAreBuiltASliceAtATime) {
    actOutsideTheColumn();
    QWidget& target = panel("VerificationPanelView");
    QWidget* watched = nullptr;
    watched = firstFocusable(target);
    ASSERT_NE(watched, nullptr);
    centre(*watched);
    watched->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(watched->hasFocus());
    const int top = onScreen(*watched);
    const int scrolled = bar().value();

    // Each time the view is drawn while the cards arrive, the focused control stands where it stood.
    int farthest = 0;
    int paints = 0;
    struct PaintWatch : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Paint) seen();
            return QObject::eventFilter(object, event);
        }
    } watch;
    watch.seen = [&] {
        ++paints;
        farthest = std::max(farthest, std::abs(onScreen(*watched) - top));
    };
    area().viewport()->installEventFilter(&watch);
    hub().set<WorkbenchField::goalPlanRevision>(test::chainRevision(hub().state().taskRun.id, 120));
    processPendingEvents();
    ASSERT_TRUE(processEventsUntil([] { return !TurnBudget::panels()->pending(); }, std::chrono::seconds(120)));
    laidOut();
    area().viewport()->removeEventFilter(&watch);

    EXPECT_GT(bar().value(), scrolled + 400) << "the plan's cards grew the column above the control";
    EXPECT_NEAR(onScreen(*watched), top, 3);
    EXPECT_LE(farthest, 3) << "in " << paints << " frames drawn while the cards were built";
    EXPECT_TRUE(watched->hasFocus());
}

TEST_F(ColumnScrollingTest, AFocusedButtonThatDisablesItselfHandsOnTheFocusWithoutMovingTheColumn) {
    actOutsideTheColumn();
    QWidget* column = view().column();
    const auto focusable = [](const QWidget& widget) {
        return widget.isVisible() && widget.isEnabled() && (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
               widget.focusProxy() == nullptr;
    };
    // The buttons whose next stop stands out of view: the focus goes to one in view, where scrolling to the next
    // would take the user away from what they acted on.
    int nextOutOfView = 0;
    QAbstractButton* last = nullptr;
    for (auto* button : column->findChildren<QAbstractButton*>()) {
        if (!focusable(*button)) continue;
        // The button at the bottom of the view: what follows it stands below.
        bar().setValue(button->mapTo(column, QPoint(0, 0)).y() + button->height() + 2 - area().viewport()->height());
        processPendingEvents();
        if (!inView(*button)) continue;
        SCOPED_TRACE(button->objectName().toStdString());
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const int scrolled = bar().value();
        const QWidget* following = ScreenFocusOrder::next(window(), button, true);
        const bool followingOutOfView = following != nullptr && column->isAncestorOf(following) && !inView(*following);
        const int buttonAt = onScreen(*button);
        button->setEnabled(false);
        laidOut();
        EXPECT_EQ(bar().value(), scrolled) << "disabled";
        EXPECT_EQ(onScreen(*button), buttonAt);
        EXPECT_FALSE(button->hasFocus());
        const QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr) << "the focus was dropped";
        EXPECT_FALSE(now->visibleRegion().isEmpty()) << now->objectName().toStdString() << " out of view";
        if (followingOutOfView) {
            ++nextOutOfView;
            last = button;
        }
        button->setEnabled(true);
        if (nextOutOfView == 3) break;
    }
    ASSERT_GT(nextOutOfView, 0) << "no button's next stop stands out of view";

    // The keyboard's own Tab still brings the next stop into view.
    bar().setValue(last->mapTo(column, QPoint(0, 0)).y() + last->height() + 2 - area().viewport()->height());
    processPendingEvents();
    last->setFocus(Qt::TabFocusReason);
    QTest::keyClick(last, Qt::Key_Tab);
    laidOut();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(focused, last);
    if (column->isAncestorOf(focused)) {
        EXPECT_TRUE(inView(*focused)) << "tabbed to " << focused->objectName().toStdString();
    }
}

TEST_F(ColumnScrollingTest, TheLiveCodexPanelStaysInViewWhileAThousandEventsStreamIn) {
    Json body = Json::array();
    for (int index = 0; index < 250; ++index) {
        const std::string item = "item-" + std::to_string(index);
        body.push_back(test::codexDelta("step " + std::to_string(index) + " "));
        body.push_back(test::codexItem(item, "commandExecution"));
        body.push_back(test::codexItem(item, "commandExecution", "completed", {{"durationMs", index}}));
        body.push_back(test::codexDelta("done. "));
    }
    ASSERT_EQ(body.size(), 1000u);
    useCodexScript(test::codexTurn(body));
    passModelCallGate();
    test::prepareLiveTurn(hub(), world.project);
    settle();

    QWidget& live = panel("LiveCodexSessionView");
    auto* run = live.findChild<QAbstractButton*>(QStringLiteral("runLive"));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->isEnabled()) << hub().state().statusMessage;
    centre(*run);
    const int top = onScreen(live);
    // The run's panel above grows while the turn streams, 40 px for each 25 entries, as lists above do in use.
    QWidget& above = panel("RunControlView");
    const int minimum = above.minimumHeight();
    const int height = above.height();
    QTest::mouseClick(run, Qt::LeftButton);
    int farthest = 0;
    bool alwaysInView = true;
    std::size_t entries = 0;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            farthest = std::max(farthest, std::abs(onScreen(live) - top));
            alwaysInView = alwaysInView && inView(live);
            if (hub().state().appServerTranscript)
                entries = std::max(entries, hub().state().appServerTranscript->entries.size());
            const int grown = height + 40 * static_cast<int>(std::min<std::size_t>(entries / 25, 10));
            if (above.minimumHeight() != grown) above.setMinimumHeight(grown);
            return !hub().state().isAppServerRunning && !hub().agents().appServerTask;
        },
        std::chrono::seconds(120)));
    settle();
    laidOut();
    EXPECT_GE(above.height(), height + 160) << "the panel above grew";
    EXPECT_EQ(hub().state().statusMessage, "Live Codex session completed");
    EXPECT_GT(entries, 100u) << "the transcript grew while the panel was watched";
    EXPECT_TRUE(alwaysInView);
    EXPECT_NEAR(onScreen(live), top, 3) << "farthest away: " << farthest;
    picture("column-live-codex-streamed.png");
    above.setMinimumHeight(minimum);
}

TEST_F(ColumnScrollingTest, TheTimelinesNavigationMovesTheColumnAndThenItsPanelKeepsItsPlace) {
    const auto stageTop = [&](TaskRunState stage) { return onScreen(*view().column()->anchoredView(stage)); };
    QTest::mouseClick(view().timeline()->row(TaskRunState::plan), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return view().scrollAnimation()->state() == QAbstractAnimation::Stopped; },
                                   std::chrono::seconds(5)));
    laidOut();
    EXPECT_EQ(stageTop(TaskRunState::plan), 0) << "the plan's panel at the top of the view";

    QWidget& above = panel("RunControlView");
    above.setMinimumHeight(above.height() + 400);
    laidOut();
    processEventsUntil([&] { return stageTop(TaskRunState::plan) == 0; }, std::chrono::seconds(10));
    EXPECT_EQ(stageTop(TaskRunState::plan), 0) << "still at the top after a panel above grew";

    QTest::mouseClick(view().timeline()->row(TaskRunState::review), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return view().scrollAnimation()->state() == QAbstractAnimation::Stopped; },
                                   std::chrono::seconds(5)));
    laidOut();
    EXPECT_EQ(stageTop(TaskRunState::review), 0);
}

}  // namespace
}  // namespace tolvarine
