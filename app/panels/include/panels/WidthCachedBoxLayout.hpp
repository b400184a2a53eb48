// A vertical box layout that keeps its heights at the last few widths it was asked for until something in it
// changes. The layouts around a card ask for its height at its own width and at the widths of their size hints in
// turn, again at every change above it, and Qt's box layout keeps the height of one width only: each question at
// another width lays out every line of the card again.
#pragma once

#include <QVBoxLayout>

#include <array>
#include <cstddef>
#include <optional>

namespace tolvarine {

class WidthCachedBoxLayout : public QVBoxLayout {
    Q_OBJECT

public:
    using QVBoxLayout::QVBoxLayout;

    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override;
    void invalidate() override;

private:
    struct Heights {
        int width = 0;
        int height = 0;
        int minimum = 0;
    };
    const Heights& heightsAt(int width) const;

    mutable std::array<std::optional<Heights>, 4> m_heights{};
    mutable std::size_t m_next = 0;
};

}  // namespace tolvarine
