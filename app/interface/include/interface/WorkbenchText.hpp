// A text view of one English interface text, shown translated for the widget's locale, which it inherits
// from its window; it translates again whenever that locale changes. Plain text only.
#pragma once

#include <QLabel>

#include <string>
#include <string_view>

namespace tolvarine {

/// The translation of `source` for the locale `widget` carries (the window's, set from the preferences).
QString translatedText(const QWidget& widget, std::string_view source);

/// Qt reads "&" in a button or menu title as the mark of a shortcut key; this keeps it a character.
QString withLiteralAmpersands(QString text);

class WorkbenchText : public QLabel {
    Q_OBJECT

public:
    explicit WorkbenchText(std::string source, QWidget* parent = nullptr);

    const std::string& source() const { return m_source; }
    void setSource(std::string source);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::string m_source;
};

}  // namespace tolvarine
