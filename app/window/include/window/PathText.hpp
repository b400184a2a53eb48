// A folder path (or a title) as the header and the sidebar show it: as given, broken anywhere to fit the
// width, on at most the given number of lines, with an ellipsis in its middle (or at its end) when it is
// longer. The text can be selected and copied; the whole text is its tooltip.
#pragma once

#include <QLabel>

namespace tolvarine {

class PathText : public QLabel {
    Q_OBJECT

public:
    explicit PathText(int maximumLines, QWidget* parent = nullptr) : PathText(maximumLines, Qt::ElideMiddle, parent) {}
    PathText(int maximumLines, Qt::TextElideMode elision, QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return m_path; }
    int maximumLines() const { return m_maximumLines; }

    /// The lines `path` is shown on at `width` in `metrics`, elided (in the middle unless told otherwise)
    /// when it needs more than `maximumLines`.
    static QStringList laidOut(const QString& path, const QFontMetrics& metrics, int width, int maximumLines,
                               Qt::TextElideMode elision = Qt::ElideMiddle);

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
    Qt::TextElideMode m_elision;
    QString m_path;
};

}  // namespace tolvarine
