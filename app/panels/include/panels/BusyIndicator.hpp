// A small indeterminate progress bar, drawn while work the panel follows is going on and blank otherwise. It
// keeps its place either way: showing or hiding a widget makes every layout around it be worked out again,
// which in a column of wrapped texts costs more than a frame.
#pragma once

#include <QProgressBar>

namespace tolvarine {

class BusyIndicator final : public QProgressBar {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    /// Draws the bar and runs its animation while `active`.
    void setActive(bool active);
    bool isActive() const { return m_active; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_active = false;
};

}  // namespace tolvarine
