// A translated label and a choice among options, each standing for a value. An option's title is an
// English interface text shown translated, or a text that no interface wrote (a model's name, an agent's,
// a file's) shown verbatim. The choice is bound both ways: `setCurrentValue` and `setOptions` show the
// model's state without announcing it, `selected` announces only what the user picked.
#pragma once

#include "interface/WorkbenchText.hpp"

#include <QVariant>
#include <QWidget>

#include <string>
#include <vector>

class QComboBox;

namespace tolvarine {

class WorkbenchPicker : public QWidget {
    Q_OBJECT

public:
    struct Option {
        std::string title;
        QVariant value;
        TextMode mode = TextMode::translated;

        friend bool operator==(const Option&, const Option&) = default;
    };

    explicit WorkbenchPicker(std::string source, QWidget* parent = nullptr);

    void addOption(std::string title, QVariant value, TextMode mode = TextMode::translated);
    /// Replaces every option (a refresh from the model), in place, so an open list stays open. The current
    /// value stays chosen while it is still offered, else nothing is chosen; no signal.
    void setOptions(std::vector<Option> options);
    const std::vector<Option>& options() const { return m_options; }
    /// The chosen option's value; invalid when nothing is chosen.
    QVariant currentValue() const;
    /// Shows the option of `value`, or none when no option has it; no signal.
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
    std::vector<Option> m_options;
};

}  // namespace tolvarine
