// What the panel tests read of a panel: a named part's shown text, and whether it is shown in its window.
#pragma once

#include "panels/ElidingLabel.hpp"

#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>

namespace tolvarine::test {

/// The whole text of the child named `name` (an eliding label's full text, else a label's text).
inline std::string childText(const QWidget& parent, const char* name) {
    const auto* label = parent.findChild<QLabel*>(QString::fromLatin1(name));
    if (label == nullptr) return "<no " + std::string(name) + ">";
    if (const auto* eliding = qobject_cast<const ElidingLabel*>(label)) return eliding->fullText().toStdString();
    return label->text().toStdString();
}

/// Whether `widget` is shown once its window is.
inline bool shownIn(const QWidget* widget, const QWidget& window) {
    return widget != nullptr && widget->isVisibleTo(&window);
}

/// Whether the child named `name` is shown once the window is.
inline bool childShown(const QWidget& parent, const char* name, const QWidget& window) {
    return shownIn(parent.findChild<QWidget*>(QString::fromLatin1(name)), window);
}

}  // namespace tolvarine::test
