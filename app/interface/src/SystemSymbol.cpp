#include "interface/SystemSymbol.hpp"

#include <QStandardPaths>
#include <QStringList>

#include <array>

namespace tolvarine {
namespace {

struct Symbol {
    std::string_view name;
    const char* themeName;
    const char* fallback;
};

constexpr std::array symbols{
    Symbol{"person.crop.circle.fill", "avatar-default-symbolic", "\u25CF"},
    Symbol{"character.bubble", "preferences-desktop-locale-symbolic", "\u6587"},
    Symbol{"circle.lefthalf.filled", "preferences-desktop-appearance-symbolic", "\u25D0"},
    Symbol{"arrow.triangle.2.circlepath", "view-refresh-symbolic", "\u21BB"},
    Symbol{"checkmark", "object-select-symbolic", "\u2713"},
    Symbol{"exclamationmark.triangle", "dialog-warning-symbolic", "\u26A0"},
    Symbol{"terminal", "utilities-terminal-symbolic", ">_"},
    Symbol{"square.and.pencil", "document-edit-symbolic", "\u270E"},
};

const Symbol* find(std::string_view name) {
    for (const auto& symbol : symbols) {
        if (symbol.name == name) return &symbol;
    }
    return nullptr;
}

}  // namespace

QIcon SystemSymbol::icon(std::string_view symbolName) {
    const Symbol* symbol = find(symbolName);
    if (symbol == nullptr) return {};
    return QIcon::fromTheme(QString::fromLatin1(symbol->themeName));
}

QString SystemSymbol::fallbackText(std::string_view symbolName) {
    const Symbol* symbol = find(symbolName);
    return symbol == nullptr ? QString() : QString::fromUtf8(symbol->fallback);
}

void SystemSymbol::ensureIconTheme() {
    // Without a desktop's platform theme Qt searches only its own resources: add the freedesktop icon
    // folders of the XDG data directories.
    QStringList searchPaths = QIcon::themeSearchPaths();
    for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                           QStandardPaths::LocateDirectory)) {
        if (!searchPaths.contains(folder)) searchPaths.append(folder);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor")) {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }
}

}  // namespace tolvarine
