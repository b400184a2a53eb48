// A text field whose placeholder title is an English interface text shown translated; along the vertical
// axis it grows to several lines. What the user types is never translated.
#pragma once

#include <QWidget>

#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace tolvarine {

class WorkbenchTextField : public QWidget {
    Q_OBJECT

public:
    enum class Axis { horizontal, vertical };

    WorkbenchTextField(std::string source, Axis axis = Axis::horizontal, QWidget* parent = nullptr);

    const std::string& source() const { return m_source; }
    Axis axis() const { return m_axis; }
    QString text() const;
    /// Shows the model's text; no signal.
    void setText(const QString& text);
    /// The editor: a QLineEdit for the horizontal axis, a QPlainTextEdit for the vertical one.
    QWidget* editor() const;
    /// Along the vertical axis: the editor is as high as its text's lines as wrapped, at least `minimum` and
    /// at most `maximum` of them (it scrolls beyond). Nothing along the horizontal axis.
    void setLineRange(int minimum, int maximum);
    /// The lines the editor is high now; 1 along the horizontal axis.
    int shownLines() const { return m_shownLines; }

signals:
    /// The user changed the text.
    void textEdited(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void fitLines();

    std::string m_source;
    Axis m_axis;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_lines = nullptr;
    int m_minimumLines = 0;
    int m_maximumLines = 0;
    int m_shownLines = 1;
};

}  // namespace tolvarine
