// A column of symbol labels, one per text of a list, each with the same symbol, style and tint: a card's
// items, a checklist, warnings, risks. A refresh rewrites the labels in place and shows or hides the rest.
#pragma once

#include "panels/SymbolLabel.hpp"

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tolvarine {

class SymbolLabelList : public QWidget {
    Q_OBJECT

public:
    /// `tint`: none for the palette's text colour.
    SymbolLabelList(std::string systemImage, int maximumLines, TextStyle style, std::optional<Tint> tint, int spacing,
                    QWidget* parent = nullptr);

    /// Shows the first `limit` of `texts`, in order; hides itself when there are none.
    void showTexts(std::span<const std::string> texts, TextMode mode, std::size_t limit = SIZE_MAX);
    /// The labels shown, in order.
    std::vector<SymbolLabel*> shownLabels() const;

private:
    std::string m_systemImage;
    int m_maximumLines;
    TextStyle m_style;
    std::optional<Tint> m_tint;
    QVBoxLayout* m_layout;
    std::vector<SymbolLabel*> m_labels;
    std::size_t m_shown = 0;
};

}  // namespace tolvarine
