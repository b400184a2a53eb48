// Both interface choices at once, with a strict JSON form.
#pragma once

#include "foundation/Json.hpp"
#include "interface/UserInterfaceAppearance.hpp"
#include "interface/UserInterfaceLanguage.hpp"

namespace tolvarine {

struct UserInterfacePreferenceSnapshot {
    UserInterfaceLanguage language = UserInterfaceLanguage::system;
    UserInterfaceAppearance appearance = UserInterfaceAppearance::system;

    friend bool operator==(const UserInterfacePreferenceSnapshot&, const UserInterfacePreferenceSnapshot&) = default;
};

void to_json(Json& out, const UserInterfacePreferenceSnapshot& snapshot);
/// Both keys are required and must hold one of the raw values; anything else throws JsonDecodeError.
void from_json(const Json& in, UserInterfacePreferenceSnapshot& snapshot);

}  // namespace tolvarine
