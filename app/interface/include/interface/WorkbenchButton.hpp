// A push button whose title is an English interface text shown translated for the widget's locale.
#pragma once

#include <QPushButton>

#include <functional>
#include <string>

namespace tolvarine {

class WorkbenchButton : public QPushButton {
    Q_OBJECT

public:
    enum class Role { normal, destructive, cancel };

    WorkbenchButton(std::string source, Role role, std::function<void()> action, QWidget* parent = nullptr);
    WorkbenchButton(std::string source, std::function<void()> action, QWidget* parent = nullptr)
        : WorkbenchButton(std::move(source), Role::normal, std::move(action), parent) {}

    const std::string& source() const { return m_source; }
    Role role() const { return m_role; }
    void setSource(std::string source);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::string m_source;
    Role m_role;
};

}  // namespace tolvarine
