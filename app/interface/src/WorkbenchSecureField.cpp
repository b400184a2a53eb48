/*
 * A single-line password entry that keeps its untranslated title and shows the translation as
 * placeholder and accessible name, renewed on each locale change.
 */
#include "interface/WorkbenchSecureField.hpp"

#include "interface/WorkbenchText.hpp"

#include <QEvent>

namespace tolvarine {

WorkbenchSecureField::WorkbenchSecureField(std::string source, QWidget* parent)
    : QLineEdit(parent), m_source(std::move(source)) {
    setEchoMode(QLineEdit::Password);
    // A secret is never offered to the clipboard or to input-method prediction.
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // No locale change need ever arrive, so the first title is set here.
    retranslate();
}

void WorkbenchSecureField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    // QLineEdit still handles every change itself, locale changes included.
    QLineEdit::changeEvent(event);
}

void WorkbenchSecureField::retranslate() {
    const QString title = translatedText(*this, m_source);
    setPlaceholderText(title);
    setAccessibleName(title);
}

}  // namespace tolvarine
