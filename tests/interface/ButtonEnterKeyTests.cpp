// Enter on a focused control: a push button and a tool button (a toggle too) are pressed once by Enter and by the
// keypad's Enter, as by Space; a modifier, a held key's repeats, a check box and a text editor are left alone; and a
// dialog keeps its own rule, by which Enter with its cancel button focused presses its default button.
#include "interface/ButtonEnterKey.hpp"
#include "interface/WorkbenchButton.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace tolvarine;

namespace {

class ButtonEnterKeyTest : public testing::Test {
protected:
    void SetUp() override { ButtonEnterKey::install(); }

    /// `window` shown and given the keyboard.
    static void activate(QWidget& window) {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    /// Counts the presses of `button` under its object name.
    void count(QAbstractButton& button) {
        QObject::connect(&button, &QAbstractButton::clicked,
                         [this, name = button.objectName().toStdString()] { ++pressed[name]; });
    }

    std::map<std::string, int> pressed;
};

TEST_F(ButtonEnterKeyTest, EnterPressesTheFocusedButtonOnceAndLeavesOtherControlsTheirKeys) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new WorkbenchButton("Check Docs", nullptr, &window);
    button->setObjectName(QStringLiteral("button"));
    auto* tool = new QToolButton(&window);
    tool->setObjectName(QStringLiteral("tool"));
    auto* toggle = new QToolButton(&window);
    toggle->setObjectName(QStringLiteral("toggle"));
    toggle->setCheckable(true);
    auto* box = new QCheckBox(QStringLiteral("Box"), &window);
    box->setObjectName(QStringLiteral("box"));
    auto* editor = new QPlainTextEdit(&window);
    for (QWidget* each : std::initializer_list<QWidget*>{button, tool, toggle, box, editor}) {
        each->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(each);
    }
    for (QAbstractButton* each : std::initializer_list<QAbstractButton*>{button, tool, toggle, box}) count(*each);
    ASSERT_NO_FATAL_FAILURE(activate(window));

    const struct {
        QAbstractButton* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool repeated;
        int presses;
    } cases[] = {
        {button, Qt::Key_Return, Qt::NoModifier, false, 1},    {button, Qt::Key_Enter, Qt::KeypadModifier, false, 1},
        {button, Qt::Key_Return, Qt::ShiftModifier, false, 0}, {button, Qt::Key_Return, Qt::ControlModifier, false, 0},
        {button, Qt::Key_Return, Qt::NoModifier, true, 0},     {tool, Qt::Key_Return, Qt::NoModifier, false, 1},
        {tool, Qt::Key_Enter, Qt::KeypadModifier, false, 1},   {toggle, Qt::Key_Return, Qt::NoModifier, false, 1},
        {box, Qt::Key_Return, Qt::NoModifier, false, 0},
    };
    for (const auto& c : cases) {
        const std::string name = c.button->objectName().toStdString();
        SCOPED_TRACE(name + " key " + std::to_string(c.key) + " modifiers " + std::to_string(c.modifiers.toInt()) +
                     (c.repeated ? " repeated" : ""));
        c.button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.button->hasFocus());
        const int before = pressed[name];
        const bool checked = c.button->isChecked();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.repeated);
        QApplication::sendEvent(c.button, &press);
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, QString(), c.repeated);
        QApplication::sendEvent(c.button, &release);
        EXPECT_EQ(pressed[name] - before, c.presses);
        EXPECT_EQ(c.button->isChecked() != checked, c.button->isCheckable() && c.presses > 0);
    }

    // The focus elsewhere: no button is pressed, and a text editor keeps Enter for its line break.
    const auto pressesBefore = pressed;
    editor->setFocus(Qt::TabFocusReason);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("\n\n"));
    EXPECT_EQ(pressed, pressesBefore);
}

TEST_F(ButtonEnterKeyTest, ADialogKeepsItsOwnRuleForEnter) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* replace = new WorkbenchButton("Replace", WorkbenchButton::Role::destructive, nullptr, &dialog);
    replace->setObjectName(QStringLiteral("replace"));
    auto* cancel = new WorkbenchButton("Cancel", WorkbenchButton::Role::cancel, nullptr, &dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(replace);
    layout->addWidget(cancel);
    replace->setDefault(true);
    count(*replace);
    count(*cancel);
    ASSERT_NO_FATAL_FAILURE(activate(dialog));
    cancel->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(cancel->hasFocus());
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_EQ(pressed["cancel"], 0);
    EXPECT_EQ(pressed["replace"], 1) << "the dialog's default button";
}

}  // namespace
