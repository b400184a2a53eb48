// A translated label and a choice among options whose titles are English interface texts, each standing
// for a value. The choice is bound both ways: `setCurrentValue` shows the model's value without
// announcing it, `selected` announces only what the user picked.
#pragma once

#include <QVariant>
#include <QWidget>

#include <string>
#include <vector>

class QComboBox;

namespace tolvarine {

class WorkbenchText;

class WorkbenchPicker : public QWidget {
    Q_OBJECT

public:
    explicit WorkbenchPicker(std::string source, QWidget* parent = nullptr);

    void addOption(std::string title, QVariant value);
    QVariant currentValue() const;
    /// Shows the option of `value`; no signal.
    void setCurrentValue(const QVariant& value);

    WorkbenchText* label() const { return m_label; }
    QComboBox* comboBox() const { return m_comboBox; }

signals:
    void selected(const QVariant& value);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    WorkbenchText* m_label;
    QComboBox* m_comboBox;
    std::vector<std::string> m_titles;
};

}  // namespace tolvarine
