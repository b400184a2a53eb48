/*
 * Lets Return and Enter click the focused push button or tool button. One filter object, owned by
 * the application and installed on it, sees a key press before the button does and either consumes
 * it, after clicking, or lets it pass on unchanged.
 */
#include "interface/ButtonEnterKey.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace tolvarine {
namespace {

constexpr const char* enterKeyInstalledProperty = "tolvarineButtonEnterKey";

bool isEnter(const QKeyEvent& key) {
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) return false;
    // Enter on the keypad carries KeypadModifier, so that bit is masked out first: keypad Enter
    // passes, Ctrl+Return does not.
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

ButtonEnterKey::ButtonEnterKey(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("buttonEnterKey"));
}

void ButtonEnterKey::install() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || application->property(enterKeyInstalledProperty).toBool()) return;
    application->setProperty(enterKeyInstalledProperty, true);
    application->installEventFilter(new ButtonEnterKey(application));
}

bool ButtonEnterKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    QAbstractButton* button = qobject_cast<QPushButton*>(watched);
    if (button == nullptr) button = qobject_cast<QToolButton*>(watched);
    if (button == nullptr) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!isEnter(key) || !button->hasFocus() || !button->isEnabled()) return false;
    // In a dialog the key is left to QDialog, which uses it for its default button.
    if (qobject_cast<QDialog*>(button->window()) != nullptr) return false;
    // Held down, the key presses the button once, as Space does.
    if (!key.isAutoRepeat()) button->click();
    return true;
}

}  // namespace tolvarine
