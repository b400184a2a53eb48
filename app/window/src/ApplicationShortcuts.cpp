#include "window/ApplicationShortcuts.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>

namespace tolvarine {

ApplicationShortcuts::ApplicationShortcuts(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

ApplicationShortcuts::~ApplicationShortcuts() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

void ApplicationShortcuts::add(QAction* action) {
    m_actions.emplace_back(action);
}

bool ApplicationShortcuts::isApplicationShortcut(const QKeyEvent& event) const {
    const QKeySequence pressed(event.keyCombination());
    for (const auto& action : m_actions) {
        if (action.isNull()) continue;
        for (const QKeySequence& shortcut : action->shortcuts()) {
            if (shortcut.matches(pressed) == QKeySequence::ExactMatch) return true;
        }
    }
    return false;
}

bool ApplicationShortcuts::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isApplicationShortcut(*key)) return false;
    if (type == QEvent::ShortcutOverride) {
        // Not accepted: the shortcut map gets the key, not the focused widget.
        key->ignore();
        return true;
    }
    // A key press reaches a widget only when no enabled shortcut took the key: it does nothing.
    return true;
}

}  // namespace tolvarine
