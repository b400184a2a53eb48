/*
 * Turns a stored appearance name into its enum value, falling back to system when missing or
 * unknown.
 */
#include "interface/UserInterfaceAppearance.hpp"

namespace tolvarine {

UserInterfaceAppearance persistedUserInterfaceAppearance(const std::optional<std::string>& raw) {
    if (!raw) return UserInterfaceAppearance::system;
    return enumFromName<UserInterfaceAppearance>(*raw).value_or(UserInterfaceAppearance::system);
}

}  // namespace tolvarine
