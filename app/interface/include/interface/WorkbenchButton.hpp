// A push button whose title is an English interface text shown translated for the widget's locale. It is always
// drawn as a button, also where a borderless or plain button is asked for: the toolkit's flat push button shows
// its title alone until the pointer is over it, which reads as a line of text, not as something to press.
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
    /// Never flat (see above).
    void setFlat(bool) = delete;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::string m_source;
    Role m_role;
};

}  // namespace tolvarine
