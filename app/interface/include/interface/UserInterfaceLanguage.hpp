// The interface language the user chose, and the one rule that decides when the interface is Chinese.
#pragma once

#include "foundation/EnumNames.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// The names are the stored raw values.
enum class UserInterfaceLanguage { system, simplifiedChinese, english };

TOLVARINE_ENUM_NAMES(UserInterfaceLanguage, "system", "zh-Hans", "en");

/// The stored text mapped to a language: no text, or any text but the exact raw values, is `system`.
UserInterfaceLanguage persistedUserInterfaceLanguage(const std::optional<std::string>& raw);

/// The locale identifier the interface uses: `systemLocale` when following the system, else "zh-Hans" or
/// "en".
std::string resolvedLocale(UserInterfaceLanguage language, std::string_view systemLocale);

/// True exactly when the identifier, with every "_" read as "-", is "zh" or begins with "zh-Hans",
/// "zh-CN", "zh-SG" or "zh-MY" (case-sensitive): zh_CN and zh-Hans_US are Chinese, zh-Hant_TW, zh_TW and
/// zh_HK are not.
bool isSimplifiedChineseLocale(std::string_view localeIdentifier);

/// The same rule applied to the locale the language resolves to.
bool usesSimplifiedChinese(UserInterfaceLanguage language, std::string_view systemLocale);

}  // namespace tolvarine
