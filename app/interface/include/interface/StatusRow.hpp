// One line of a panel: a translated label at the leading edge and a value at the trailing edge. The value
// goes through the translation too, so status words and roles show translated while numbers, names and
// paths show as they are; a value that no interface wrote (a commit subject, a command, an agent's
// message) is shown verbatim instead.
#pragma once

#include "interface/WorkbenchText.hpp"

#include <QWidget>

#include <string>

namespace tolvarine {

class StatusRow : public QWidget {
    Q_OBJECT

public:
    StatusRow(std::string label, std::string value, QWidget* parent = nullptr);
    /// `valueMode` decides how every value of the row is shown; the label is always translated.
    StatusRow(std::string label, std::string value, TextMode valueMode, QWidget* parent = nullptr);

    void setValue(std::string value);
    WorkbenchText* label() const { return m_label; }
    WorkbenchText* value() const { return m_value; }

private:
    WorkbenchText* m_label;
    WorkbenchText* m_value;
};

}  // namespace tolvarine
