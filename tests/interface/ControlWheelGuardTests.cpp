// The wheel over pickers, steppers and sliders in a scrolling area: without the keyboard focus it scrolls the area
// and changes nothing, with the focus it changes the control when turned over it on purpose and goes on scrolling
// when the scroll brought the control under the pointer (until a click puts the pointer there on purpose), and it
// never gives the focus; a control made after the guard was installed is guarded too, and scroll bars and controls
// outside a scrolling area keep Qt's behaviour.
#include "Settle.hpp"
#include "WheelTurn.hpp"

#include "interface/ControlWheelGuard.hpp"
#include "interface/WorkbenchPicker.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace tolvarine;

namespace {

struct Control {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
    std::function<int(QWidget&)> value;
};

const std::vector<Control>& controls() {
    static const std::vector<Control> made{
        {"picker",
         [](QWidget* parent) {
             auto* picker = new WorkbenchPicker("Side", parent);
             for (int option = 0; option < 4; ++option) picker->addOption("Option", option, TextMode::verbatim);
             picker->setCurrentValue(1);
             return picker->comboBox();
         },
         [](QWidget& control) { return static_cast<QComboBox&>(control).currentIndex(); }},
        {"stepper",
         [](QWidget* parent) {
             auto* stepper = new QSpinBox(parent);
             stepper->setRange(0, 100);
             stepper->setValue(50);
             return stepper;
         },
         [](QWidget& control) { return static_cast<QSpinBox&>(control).value(); }},
        {"editable picker",
         [](QWidget* parent) {
             auto* picker = new QComboBox(parent);
             picker->setEditable(true);
             picker->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
             picker->setCurrentIndex(1);
             return picker;
         },
         [](QWidget& control) { return static_cast<QComboBox&>(control).currentIndex(); }},
        {"slider",
         [](QWidget* parent) {
             auto* slider = new QSlider(Qt::Horizontal, parent);
             slider->setRange(0, 100);
             slider->setValue(50);
             return slider;
         },
         [](QWidget& control) { return static_cast<QSlider&>(control).value(); }},
    };
    return made;
}

// A tall scrolling column with the control in the middle of its view, in an active window.
class ControlWheelGuardTest : public testing::Test {
protected:
    void SetUp() override {
        ControlWheelGuard::install();
        ControlWheelGuard::install();
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(area);
        area->setWidgetResizable(true);
        area->setWidget(column);
        column->setMinimumHeight(3000);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        outside->setFocus();
        ASSERT_TRUE(outside->hasFocus());
        area->verticalScrollBar()->setValue(1000);
    }
    /// Made after the window was shown, as a card's picker made by a refresh is.
    QWidget& place(const Control& control) {
        QWidget* made = control.make(column);
        QWidget* shown = made->parentWidget() == column ? made : made->parentWidget();
        shown->setGeometry(20, 1100, 300, shown->sizeHint().height());
        shown->show();
        QCoreApplication::processEvents();
        return *made;
    }
    int scrolled() const { return area->verticalScrollBar()->value(); }
    /// How far a notch of the wheel scrolls the column.
    int notch() const { return area->verticalScrollBar()->singleStep() * QApplication::wheelScrollLines(); }

    QWidget window;
    QLineEdit* outside = new QLineEdit(&window);
    QScrollArea* area = new QScrollArea(&window);
    QWidget* column = new QWidget();
};

TEST_F(ControlWheelGuardTest, AnUnfocusedControlLetsTheWheelScrollAndAFocusedOneTakesIt) {
    for (const auto& c : controls()) {
        SCOPED_TRACE(c.name);
        QWidget& control = place(c);
        const int value = c.value(control);
        const int before = scrolled();
        EXPECT_EQ(control.focusPolicy(), Qt::StrongFocus) << "the wheel gives no focus";

        test::turnWheel(control, 1);
        EXPECT_EQ(c.value(control), value);
        EXPECT_GT(scrolled(), before) << "the column scrolled instead";
        EXPECT_FALSE(control.hasFocus());
        EXPECT_TRUE(outside->hasFocus());

        // Scrolled back over it, focused, and the pointer moved onto it: the wheel is the control's.
        area->verticalScrollBar()->setValue(before);
        control.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control.hasFocus());
        test::turnWheel(control, 1, QPoint(-control.width() / 4, 0));
        EXPECT_NE(c.value(control), value);
        EXPECT_EQ(scrolled(), before) << "a focused control keeps the wheel";

        outside->setFocus();
        QWidget* made = control.parentWidget() == column ? &control : control.parentWidget();
        delete made;
    }
}

// A focused control that a turn of the wheel scrolls under the pointer lets the turn go on scrolling: notch after
// notch, after a pause with the pointer still (or a few pixels off), and with the pointer moved onto it within the
// turn. Only a notch over it after a pause with the pointer moved onto it is the control's.
TEST_F(ControlWheelGuardTest, AFocusedControlThatTheWheelScrollsUnderThePointerLetsTheScrollGoOn) {
    struct Case {
        const char* name;
        quint64 pause;  // after the notch that brought the control under the pointer
        bool moved;     // the pointer, a quarter of the control's width from where it stood for that notch
        QPoint jitter;
        bool takes;
    };
    const Case cases[] = {
        {"turning on", 80, false, QPoint(), false},
        {"after a pause", 3000, false, QPoint(), false},
        {"after a pause, the hand a little off", 3000, false, QPoint(3, 2), false},
        {"moved onto it within the turn", 200, true, QPoint(), false},
        {"moved onto it after a pause", 3000, true, QPoint(), true},
    };
    for (const auto& c : controls()) {
        for (const auto& turn : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + turn.name);
            QWidget& control = place(c);
            control.setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control.hasFocus());
            const int value = c.value(control);
            // The pointer a notch above the control, over the column; the wheel turned a notch every 80 ms.
            const QPoint above = control.mapTo(&window, control.rect().center() - QPoint(0, notch()));
            const QPoint moved = above + turn.jitter - QPoint(turn.moved ? control.width() / 4 : 0, 0);
            const auto under = [&](QPoint point) {
                return QRect(control.mapTo(&window, QPoint(0, 0)), control.size()).contains(point);
            };
            quint64 time = test::wheelClock() += 10'000;
            for (int turned = 0; turned < 10 && !under(above); ++turned) {
                test::turnWheelAt(window, above, 1, time += 80);
            }
            ASSERT_TRUE(under(above)) << "the column brought the control under the pointer";
            ASSERT_TRUE(under(moved));
            EXPECT_EQ(c.value(control), value);

            const int before = scrolled();
            test::turnWheelAt(window, moved, 1, time += turn.pause);
            EXPECT_EQ(c.value(control) != value, turn.takes);
            EXPECT_EQ(scrolled() != before, !turn.takes);
            EXPECT_TRUE(control.hasFocus());

            outside->setFocus();
            area->verticalScrollBar()->setValue(1000);
            QWidget* made = control.parentWidget() == column ? &control : control.parentWidget();
            delete made;
        }
    }
}

// A click between two notches ends the scroll: the user put the pointer where it stands, so the next notch over the
// focused control is the control's, however soon it comes and though the pointer has not moved. A press the program
// sends itself is no click of the user's and ends nothing.
TEST_F(ControlWheelGuardTest, AClickBetweenNotchesEndsTheScrollSoTheNextNotchReachesTheFocusedControl) {
    struct Case {
        const char* name;
        bool spontaneous;
        bool takes;
    };
    const Case cases[] = {
        {"the user's click", true, true},
        {"a press the program sent", false, false},
    };
    for (const auto& c : controls()) {
        for (const auto& press : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + press.name);
            QWidget& control = place(c);
            control.setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control.hasFocus());
            // The wheel turned a notch every 80 ms with the pointer a notch above the control, until the column
            // brought the control under it.
            const QPoint pointer = control.mapTo(&window, control.rect().center() - QPoint(0, notch()));
            const auto under = [&] {
                const QWidget* shown = window.childAt(pointer);
                return shown == &control || control.isAncestorOf(shown);
            };
            quint64 time = test::wheelClock() += 10'000;
            for (int turned = 0; turned < 10 && !under(); ++turned) test::turnWheelAt(window, pointer, 1, time += 80);
            ASSERT_TRUE(under()) << "the column brought the control under the pointer";
            QWidget* clicked = window.childAt(pointer);

            // Clicked where the pointer stands, between two notches of the turn.
            const QPoint local = clicked->mapFrom(&window, pointer);
            if (press.spontaneous) {
                QTest::mouseClick(clicked, Qt::LeftButton, {}, local);
            } else {
                for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                    QMouseEvent sent(type, QPointF(local), QPointF(clicked->mapToGlobal(local)), Qt::LeftButton,
                                     type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                    QCoreApplication::sendEvent(clicked, &sent);
                }
            }
            // A picker opens its list on the press, which takes the window's activation; the wheel turns the picker
            // once the list is closed and the window active again.
            if (auto* picker = qobject_cast<QComboBox*>(&control)) {
                picker->hidePopup();
                window.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            }
            ASSERT_TRUE(control.hasFocus());
            const int value = c.value(control);
            const int before = scrolled();
            test::turnWheelAt(window, pointer, 1, time += 80);
            EXPECT_EQ(c.value(control) != value, press.takes);
            EXPECT_EQ(scrolled() != before, !press.takes);

            outside->setFocus();
            area->verticalScrollBar()->setValue(1000);
            delete (control.parentWidget() == column ? &control : control.parentWidget());
        }
    }
}

// Where the window system tells a touchpad's gesture, one that began above a focused control goes on scrolling over
// it, its glide after the fingers lift included; one that begins over it is the control's.
TEST_F(ControlWheelGuardTest, ATouchpadGestureBegunAboveAFocusedControlGoesOnScrollingOverIt) {
    for (const auto& c : controls()) {
        SCOPED_TRACE(c.name);
        QWidget& control = place(c);
        control.setFocus(Qt::TabFocusReason);
        const int value = c.value(control);
        const QPoint above = control.mapTo(&window, control.rect().center() - QPoint(0, notch()));
        const auto under = [&] { return QRect(control.mapTo(&window, QPoint(0, 0)), control.size()).contains(above); };
        quint64 time = test::wheelClock() += 10'000;
        test::turnWheelAt(window, above, 0, time += 16, Qt::ScrollBegin);
        test::turnWheelAt(window, above, 1, time += 16, Qt::ScrollUpdate);
        test::turnWheelAt(window, above, 0, time += 16, Qt::ScrollEnd);
        ASSERT_TRUE(under()) << "the fingers' stroke brought the control under the pointer";
        const int before = scrolled();
        test::turnWheelAt(window, above, 1, time += 16, Qt::ScrollMomentum);
        test::turnWheelAt(window, above, 0, time += 16, Qt::ScrollEnd);
        EXPECT_EQ(c.value(control), value);
        EXPECT_GT(scrolled(), before) << "the glide scrolled on";

        // Begun over it, once it stands under the pointer.
        area->verticalScrollBar()->setValue(before);
        ASSERT_TRUE(under());
        test::turnWheelAt(window, above, 1, time += 1000, Qt::ScrollBegin);
        test::turnWheelAt(window, above, 0, time += 16, Qt::ScrollEnd);
        EXPECT_NE(c.value(control), value);
        EXPECT_EQ(scrolled(), before);

        outside->setFocus();
        area->verticalScrollBar()->setValue(1000);
        QWidget* made = control.parentWidget() == column ? &control : control.parentWidget();
        delete made;
    }
}

TEST_F(ControlWheelGuardTest, ScrollBarsAndControlsOutsideAScrollingAreaKeepTheirWheel) {
    auto* bar = area->verticalScrollBar();
    const int before = bar->value();
    test::turnWheel(*bar, 1);
    EXPECT_GT(bar->value(), before);
    EXPECT_FALSE(ControlWheelGuard::changesOnWheel(*bar));

    // Outside the scrolling area there is nothing else for the wheel to move.
    auto* spin = new QSpinBox(&window);
    spin->setRange(0, 10);
    window.layout()->addWidget(spin);
    QCoreApplication::processEvents();
    test::turnWheel(*spin, -1);
    EXPECT_EQ(spin->value(), 1);
    EXPECT_FALSE(spin->hasFocus());
}

}  // namespace
