// A card inside a panel: its content padded on every side, on the control background colour (or a faint wash
// of a tint), within rounded corners.
#pragma once

#include "interface/WorkbenchStyle.hpp"

#include <QFrame>

#include <optional>

class QVBoxLayout;

namespace tolvarine {

class PanelCard : public QFrame {
    Q_OBJECT

public:
    PanelCard(int padding, int cornerRadius, int spacing, QWidget* parent = nullptr);

    /// Filled with `tint` at `opacity` instead of the control background; none: the control background.
    void setWash(std::optional<Tint> tint, qreal opacity = 0.08);
    QVBoxLayout* contentLayout() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_cornerRadius;
    std::optional<Tint> m_wash;
    qreal m_opacity = 0.08;
    QVBoxLayout* m_content;
};

}  // namespace tolvarine
