/*
 * A push button that keeps its untranslated source text and makes its label from it again whenever
 * the source or the widget's locale changes.
 */
#include "interface/WorkbenchButton.hpp"

#include "interface/WorkbenchText.hpp"

#include <QEvent>

namespace tolvarine {

WorkbenchButton::WorkbenchButton(std::string source, Role role, std::function<void()> action, QWidget* parent)
    : QPushButton(parent), m_source(std::move(source)), m_role(role) {
    // A cancel button never takes Return from the default button of its dialog.
    setAutoDefault(role != Role::cancel && autoDefault());
    // Calling an empty std::function would throw, so a button without an action is left
    // unconnected.
    if (action) connect(this, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    retranslate();
}

void WorkbenchButton::setSource(std::string source) {
    m_source = std::move(source);
    retranslate();
}

void WorkbenchButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    QPushButton::changeEvent(event);
}

void WorkbenchButton::retranslate() {
    // A push button reads a single ampersand as the mark of a shortcut key, so those in the text
    // are made literal after translation.
    setText(withLiteralAmpersands(translatedText(*this, m_source)));
}

}  // namespace tolvarine
