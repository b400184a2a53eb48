/*
 * Shows a group box title translated from a kept source text, set at construction and again on
 * each locale change event.
 */
#include "interface/WorkbenchGroupBox.hpp"

#include "interface/WorkbenchText.hpp"

#include <QEvent>

namespace tolvarine {

WorkbenchGroupBox::WorkbenchGroupBox(std::string source, QWidget* parent)
    : QGroupBox(parent), m_source(std::move(source)) {
    // QGroupBox would read a single "&" as a shortcut mark.
    setTitle(withLiteralAmpersands(translatedText(*this, m_source)));
}

void WorkbenchGroupBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) setTitle(withLiteralAmpersands(translatedText(*this, m_source)));
    QGroupBox::changeEvent(event);
}

}  // namespace tolvarine
