// A folder path as the header and the sidebar show it: as written (never translated), broken anywhere to
// fit the width, on at most the given number of lines, with an ellipsis in its middle when it is longer.
// The text can be selected and copied; the whole path is its tooltip.
#pragma once

#include <QLabel>

namespace tolvarine {

class PathText : public QLabel {
    Q_OBJECT

public:
    explicit PathText(int maximumLines, QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return m_path; }
    int maximumLines() const { return m_maximumLines; }

    /// The lines `path` is shown on at `width` in `metrics`, the middle elided when it needs more than
    /// `maximumLines`.
    static QStringList laidOut(const QString& path, const QFontMetrics& metrics, int width, int maximumLines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    int m_maximumLines;
    QString m_path;
};

}  // namespace tolvarine
