/*
 * Makes buttons with a symbol icon and later changes their title or symbol, touching only what
 * differs. The symbol's name is kept on the button as a dynamic property, so no state is held
 * here.
 */
#include "panels/SymbolButton.hpp"

#include "interface/SystemSymbol.hpp"

#include <QVariant>

namespace tolvarine {

WorkbenchButton* SymbolButton::make(std::string_view objectName, std::string title, std::string_view symbol,
                                    WorkbenchButton::Role role, std::function<void()> action, QWidget* parent) {
    auto* button = new WorkbenchButton(std::move(title), role, std::move(action), parent);
    button->setObjectName(QString::fromUtf8(objectName.data(), static_cast<qsizetype>(objectName.size())));
    show(*button, button->source(), symbol);
    return button;
}

void SymbolButton::show(WorkbenchButton& button, std::string title, std::string_view symbol) {
    if (button.source() != title) button.setSource(std::move(title));
    const QString name = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
    // A button without the property reads as an empty name, so its first named symbol always sets
    // the icon.
    if (button.property("symbol").toString() == name) return;
    button.setProperty("symbol", name);
    button.setIcon(SystemSymbol::icon(symbol));
}

}  // namespace tolvarine
