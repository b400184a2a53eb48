/*
 * Reads the stored language choice and works out whether the interface should use Simplified
 * Chinese. An explicit choice overrides the system locale; a missing or unknown one counts as
 * system.
 */
#include "interface/UserInterfaceLanguage.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <array>

namespace tolvarine {

UserInterfaceLanguage persistedUserInterfaceLanguage(const std::optional<std::string>& raw) {
    if (!raw) return UserInterfaceLanguage::system;
    return enumFromName<UserInterfaceLanguage>(*raw).value_or(UserInterfaceLanguage::system);
}

std::string resolvedLocale(UserInterfaceLanguage language, std::string_view systemLocale) {
    switch (language) {
        case UserInterfaceLanguage::simplifiedChinese:
            return "zh-Hans";
        case UserInterfaceLanguage::english:
            return "en";
        case UserInterfaceLanguage::system:
            break;
    }
    return std::string(systemLocale);
}

bool isSimplifiedChineseLocale(std::string_view localeIdentifier) {
    std::string identifier(localeIdentifier);
    // Lets POSIX names match the hyphenated prefixes: "zh_CN" becomes "zh-CN".
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    // Bare "zh" must match whole; as a prefix it would also take in "zh-TW", which is meant to
    // give false.
    if (identifier == "zh") return true;
    constexpr std::array<std::string_view, 4> prefixes{"zh-Hans", "zh-CN", "zh-SG", "zh-MY"};
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return startsWith(identifier, prefix); });
}

bool usesSimplifiedChinese(UserInterfaceLanguage language, std::string_view systemLocale) {
    return isSimplifiedChineseLocale(resolvedLocale(language, systemLocale));
}

}  // namespace tolvarine
