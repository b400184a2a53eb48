// The interface appearance the user chose.
#pragma once

#include "foundation/EnumNames.hpp"

#include <optional>
#include <string>

namespace tolvarine {

/// The names are the stored raw values.
enum class UserInterfaceAppearance { system, light, dark };

TOLVARINE_ENUM_NAMES(UserInterfaceAppearance, "system", "light", "dark");

/// The stored text mapped to an appearance: no text, or any text but the exact raw values, is `system`.
UserInterfaceAppearance persistedUserInterfaceAppearance(const std::optional<std::string>& raw);

}  // namespace tolvarine
