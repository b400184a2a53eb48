// A text view of one English interface text, shown translated for the widget's locale, which it inherits
// from its window; it translates again whenever that locale changes. Or, in the verbatim mode, a text that
// no interface wrote, shown exactly as written. Plain text only.
#pragma once

#include <QLabel>

#include <string>
#include <string_view>

namespace tolvarine {

/// How a control shows a text: through the translation routine (the interface's own texts, and the lines
/// it composes), or verbatim (text from agents, files, git, models and the user, which the pattern rules
/// would otherwise rewrite in part: "3 changed: a.cpp" is the interface's, "Nothing changed: clean." is not).
enum class TextMode { translated, verbatim };

/// A text no interface wrote (a name, a path, what a command printed) as it is shown: its controls and
/// bidirectional formatting characters written out visibly (withVisibleControls), so that it cannot hide or
/// reorder itself or what follows; with `keepLineBreaks` false, its line breaks and tabs too (a name in a list).
QString verbatimText(std::string_view text, bool keepLineBreaks = true);
/// The translation of `source` for the locale `widget` carries (the window's, set from the preferences).
QString translatedText(const QWidget& widget, std::string_view source);
/// `source` as `mode` shows it: translated for `widget`'s locale, or as it stands (verbatimText).
QString shownText(const QWidget& widget, std::string_view source, TextMode mode);
/// How a text that is now the system's own sentence, now content (an agent's summary, what git printed) is shown:
/// translated where the table or a sentence rule knows it, else verbatim.
TextMode systemTextMode(std::string_view text);

/// Qt reads "&" in a button or menu title as the mark of a shortcut key; this keeps it a character.
QString withLiteralAmpersands(QString text);
/// A menu's title or entry for `widget`'s locale, its access key marked in the English `marked` ("&File"):
/// "&File" in English, "文件(&F)" in Chinese (WorkbenchLocalization::menuText).
QString menuText(const QWidget& widget, std::string_view marked);

class WorkbenchText : public QLabel {
    Q_OBJECT

public:
    explicit WorkbenchText(std::string source, QWidget* parent = nullptr);
    WorkbenchText(std::string source, TextMode mode, QWidget* parent = nullptr);

    const std::string& source() const { return m_source; }
    TextMode mode() const { return m_mode; }
    void setSource(std::string source);
    /// A new text and how it is shown: a value that is now the interface's own word, now a name.
    void setSource(std::string source, TextMode mode);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::string m_source;
    TextMode m_mode;
};

}  // namespace tolvarine
