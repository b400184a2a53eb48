// The rows of the comment list, drawn by a delegate: only the rows in view are
// drawn, however many there are. The list is as high as all its rows (the
// workspace's column scrolls). A click on a row's button, or Space or Enter on
// the keyboard's row, resolves or reopens that comment; Ctrl+C copies the
// keyboard's row's message as it stands.
#pragma once

#include <QListView>

#include <functional>

namespace tolvarine {

class ReviewCommentDelegate;
class ReviewCommentModel;
class Uuid;

class ReviewCommentListView : public QListView {
    Q_OBJECT

public:
    /// `toggle` is called with the comment whose button the user pressed.
    explicit ReviewCommentListView(std::function<void(const Uuid&)> toggle, QWidget* parent = nullptr);

    ReviewCommentModel* commentModel() const { return m_model; }
    /// Where the button of a row lies, in the viewport's coordinates; empty for a
    /// row out of range.
    QRect toggleRect(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void toggleRow(int row);
    void relayout();

    std::function<void(const Uuid&)> m_toggle;
    ReviewCommentModel* m_model;
    ReviewCommentDelegate* m_delegate;
    int m_pressedRow = -1;
    /// The height of all rows at one width, the last asked for.
    mutable std::pair<int, int> m_heightAt{-1, 0};
};

}  // namespace tolvarine
