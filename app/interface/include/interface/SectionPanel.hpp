// The frame every panel of the workbench sits in: a title row with its symbol, then the panel's body, on a
// rounded window-coloured background.
#pragma once

#include <QFrame>

#include <string>

class QVBoxLayout;

namespace tolvarine {

class WorkbenchLabel;

class SectionPanel : public QFrame {
    Q_OBJECT

public:
    static constexpr int spacing = 10;
    static constexpr int padding = 14;
    static constexpr int cornerRadius = 8;

    SectionPanel(std::string title, std::string systemImage, QWidget* parent = nullptr);

    WorkbenchLabel* titleLabel() const { return m_title; }
    /// Where the panel's body goes, below the title. The panel sets no size of its own.
    QVBoxLayout* contentLayout() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    WorkbenchLabel* m_title;
    QVBoxLayout* m_content;
};

}  // namespace tolvarine
