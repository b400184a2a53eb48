// A stepper over an integer of the hub: arrows (and the arrow keys, the wheel) move the value by its step
// within its range, and the field shows a translated word and the value as written ("Context 131072",
// "Bytes 256 KiB"). Only the user's steps are announced; showing the hub's value says nothing. The field is a label,
// not a text to edit: it takes no typing and no selection (by the pointer, the keys or its focus), and offers no
// editing menu.
#pragma once

#include <QSpinBox>

#include <cstdint>
#include <functional>
#include <string>

namespace tolvarine {

class PanelStepper : public QSpinBox {
    Q_OBJECT

public:
    /// `word`: an interface text; `valueText(value)`: how a value is written after it.
    PanelStepper(int minimum, int maximum, int step, std::string word, std::function<std::string(int)> valueText,
                 QWidget* parent = nullptr);

    /// Shows `value` (kept within the range) without announcing it.
    void showValue(std::int64_t value);
    /// The label of the value shown, in English: "Context 131072".
    std::string labelSource() const { return m_word + " " + m_valueText(value()); }
    /// Steps as a spin box does, which then selects the whole field as for a text to type over: here it does not.
    void stepBy(int steps) override;

signals:
    /// The user stepped to `value`.
    void stepped(int value);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& position) const override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    /// The keys that step; any other goes on to the widgets around it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showAccessibleName(int value);

    std::string m_word;
    std::function<std::string(int)> m_valueText;
    bool m_showing = false;
};

}  // namespace tolvarine
