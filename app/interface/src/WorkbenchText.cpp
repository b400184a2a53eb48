/*
 * Turns source strings into the text widgets show, either translated for the widget's locale or
 * verbatim. The label stores its source and mode rather than only the finished text, so
 * retranslate() can rebuild what it shows after a new source or a locale change.
 */
#include "interface/WorkbenchText.hpp"

#include "foundation/Text.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchLocalization.hpp"

#include <QEvent>
#include <QLocale>

namespace tolvarine {

QString verbatimText(std::string_view text, bool keepLineBreaks) {
    const auto shown = withVisibleControls(text, keepLineBreaks);
    // The explicit size keeps text after an embedded null character.
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString translatedText(const QWidget& widget, std::string_view source) {
    // Built from the widget's locale at each call, so the result is a snapshot: callers must ask
    // again after a locale change.
    const WorkbenchLocalization localization(UserInterfaceLanguage::system, localeIdentifier(widget.locale()));
    return QString::fromStdString(localization.text(source));
}

QString shownText(const QWidget& widget, std::string_view source, TextMode mode) {
    return mode == TextMode::verbatim ? verbatimText(source) : translatedText(widget, source);
}

TextMode systemTextMode(std::string_view text) {
    return WorkbenchLocalization::isSystemText(text) ? TextMode::translated : TextMode::verbatim;
}

QString withLiteralAmpersands(QString text) {
    // Qt reads a single ampersand as a mnemonic marker: "A & B" becomes "A && B". Apply it once,
    // as a second pass doubles them again.
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString menuText(const QWidget& widget, std::string_view marked) {
    const WorkbenchLocalization localization(UserInterfaceLanguage::system, localeIdentifier(widget.locale()));
    return QString::fromStdString(localization.menuText(marked));
}

WorkbenchText::WorkbenchText(std::string source, QWidget* parent)
    : WorkbenchText(std::move(source), TextMode::translated, parent) {}

WorkbenchText::WorkbenchText(std::string source, TextMode mode, QWidget* parent)
    : QLabel(parent), m_source(std::move(source)), m_mode(mode) {
    // QLabel's default format would render text that looks like markup, such as "<b>", instead of
    // showing it literally.
    setTextFormat(Qt::PlainText);
    retranslate();
}

void WorkbenchText::setSource(std::string source) {
    m_source = std::move(source);
    retranslate();
}

void WorkbenchText::setSource(std::string source, TextMode mode) {
    // The mode goes first because the call below rebuilds the text with it at once.
    m_mode = mode;
    setSource(std::move(source));
}

void WorkbenchText::changeEvent(QEvent* event) {
    // A locale set on the window reaches child widgets that have none of their own as this event.
    if (event->type() == QEvent::LocaleChange) retranslate();
    QLabel::changeEvent(event);
}

void WorkbenchText::retranslate() {
    setText(shownText(*this, m_source, m_mode));
}

}  // namespace tolvarine
