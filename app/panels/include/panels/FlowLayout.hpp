// A row of controls that wraps: its items stand side by side in their order, each at its preferred width, and an
// item that does not fit beside those before it starts a new line, so that a narrow column shows every button of
// the row rather than cutting the row at its edge (or making the column wider than its view). What a line leaves
// free goes to its stretches and to the items added with a stretch, in proportion, as a box layout shares it; a
// stretch that ends a line stands for nothing on the next. Items stand vertically centred in their line, or at its
// top or bottom when added so aligned. Hidden items take no place.
#pragma once

#include <QLayout>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tolvarine {

class FlowLayout : public QLayout {
    Q_OBJECT

public:
    FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    /// `stretch`: its share of what its line leaves free (none for 0); `alignment`: Qt::AlignTop or
    /// Qt::AlignBottom stands it at its line's top or bottom, anything else centred.
    void addWidget(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
    /// Room that takes the share `stretch` of what its line leaves free: the items after it on the line stand
    /// at the line's end.
    void addStretch(int stretch = 1);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    /// Every item on one line.
    QSize sizeHint() const override;
    /// As wide as the widest item, each on a line of its own.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    struct Entry {
        QLayoutItem* item;
        int stretch;
    };

    /// Lays the items out in `rect` (moving them only when `apply`) and returns the height used.
    int arrange(const QRect& rect, bool apply) const;
    void add(QLayoutItem* item, int stretch);

    int m_horizontalSpacing;
    int m_verticalSpacing;
    std::vector<Entry> m_entries;
    /// Heights at the widths last asked for, until something in the row changes: width and height.
    mutable std::array<std::optional<std::pair<int, int>>, 2> m_heights{};
    mutable std::size_t m_nextHeight = 0;
};

}  // namespace tolvarine
