// A button whose title is an interface text, translated, with a system symbol before it (none where the icon
// theme has no icon for the symbol: the title alone says what the button does).
#pragma once

#include "interface/WorkbenchButton.hpp"

#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace tolvarine {

struct SymbolButton {
    SymbolButton() = delete;

    /// Named `objectName` for tests; its accessible name is its title as shown.
    static WorkbenchButton* make(std::string_view objectName, std::string title, std::string_view symbol,
                                 WorkbenchButton::Role role, std::function<void()> action, QWidget* parent);
    /// A new title and symbol, where they differ from those shown.
    static void show(WorkbenchButton& button, std::string title, std::string_view symbol);
};

}  // namespace tolvarine
