// A state's name in a capsule: the text in caption size on a faint wash of the state's tint, padded 7 points
// across and 2 down. The name is an interface text, translated.
#pragma once

#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"

#include <string>

namespace tolvarine {

class StatusBadge : public WorkbenchText {
    Q_OBJECT

public:
    explicit StatusBadge(QWidget* parent = nullptr);

    /// A new name and tint, where they differ from those shown.
    void show(std::string source, Tint tint);
    Tint tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tint m_tint = Tint::accent;
};

}  // namespace tolvarine
