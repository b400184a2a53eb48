// A system symbol before a text of one or more lines: a list entry, a warning, a risk. The text is an
// interface text shown translated, or content (an agent's risk, a checklist entry) shown verbatim; symbol
// and text take one tint, or the palette's text colour.
#pragma once

#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"

#include <QWidget>

#include <optional>
#include <string>

namespace tolvarine {

class ElidingLabel;
class SymbolImage;

class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    /// `maximumLines` of 0: as many as the text needs.
    SymbolLabel(std::string systemImage, int maximumLines, TextStyle style, QWidget* parent = nullptr);

    void setText(std::string text, TextMode mode);
    void setSymbol(std::string systemImage);
    /// Symbol and text in `tint` (before the first call, the palette's text colour).
    void setTint(Tint tint);
    /// Keeps the label at least as wide as its symbol and whole text now, so that a row gives way elsewhere
    /// (a badge). Called again after the text changes.
    void keepWhole();

    const std::string& systemImage() const { return m_systemImage; }
    std::optional<Tint> tint() const { return m_tint; }
    ElidingLabel* label() const { return m_text; }
    SymbolImage* icon() const { return m_icon; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showSymbol();

    std::string m_systemImage;
    std::optional<Tint> m_tint;
    bool m_keepWhole = false;
    SymbolImage* m_icon;
    ElidingLabel* m_text;
};

}  // namespace tolvarine
