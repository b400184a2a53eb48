// A small indeterminate progress bar, drawn while work the panel follows is going on and blank otherwise. It
// keeps its place either way: showing or hiding a widget makes every layout around it be worked out again,
// which in a column of wrapped texts costs more than a frame.
#pragma once

#include <QWidget>

class QProgressBar;

namespace tolvarine {

class BusyIndicator final : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    /// Draws the bar and runs its animation while `active`.
    void setActive(bool active);
    bool isActive() const { return m_bar != nullptr; }
    /// The bar, there only while active.
    QProgressBar* bar() const { return m_bar; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QProgressBar* m_bar = nullptr;
};

}  // namespace tolvarine
