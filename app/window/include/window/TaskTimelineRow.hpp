// One stage of the task-flow timeline: a flat button with the stage's symbol and short title, tinted while
// it is the picked stage and marked with a filled circle while the task is in it. It tells assistive
// technology its title (name), "Current task stage" on the task's stage (value) and what picking it does
// (hint).
#pragma once

#include "foundation/TaskRunState.hpp"

#include <QAbstractButton>

namespace tolvarine {

class TaskTimelineRow : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int inset = 8;
    static constexpr int spacing = 10;
    static constexpr int symbolFrame = 22;
    static constexpr int cornerRadius = 8;

    explicit TaskTimelineRow(TaskRunState stage, QWidget* parent = nullptr);

    TaskRunState stage() const { return m_stage; }
    bool isSelectedStage() const { return m_selected; }
    bool isCurrentStage() const { return m_current; }
    void setSelectedStage(bool selected);
    void setCurrentStage(bool current);

    /// The accessibility value: "Current task stage" (translated) on the task's stage, else empty.
    QString accessibleValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    /// Up (-1) or Down (+1) was pressed: the timeline moves the focus.
    void moveRequested(int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    QFont titleFont() const;

    TaskRunState m_stage;
    bool m_selected = false;
    bool m_current = false;
};

}  // namespace tolvarine
