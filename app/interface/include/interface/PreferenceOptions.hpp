// The fixed English titles of the preference values, the same in the settings form and the toolbar menu.
#pragma once

#include "interface/UserInterfaceAppearance.hpp"
#include "interface/UserInterfaceLanguage.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tolvarine {

inline constexpr std::array<std::pair<UserInterfaceLanguage, std::string_view>, 3> languageOptions{{
    {UserInterfaceLanguage::system, "Follow System"},
    {UserInterfaceLanguage::simplifiedChinese, "Simplified Chinese"},
    {UserInterfaceLanguage::english, "English"},
}};

inline constexpr std::array<std::pair<UserInterfaceAppearance, std::string_view>, 3> appearanceOptions{{
    {UserInterfaceAppearance::system, "Follow System"},
    {UserInterfaceAppearance::light, "Light"},
    {UserInterfaceAppearance::dark, "Dark"},
}};

}  // namespace tolvarine
