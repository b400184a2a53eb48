// Where the custom-model form keeps the credential of a new endpoint: an environment variable's name, a key saved to
// the keyring, or none.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelCredentialStorage { environment, keychain, none };

TOLVARINE_ENUM_NAMES(ModelCredentialStorage, "environment", "keychain", "none");

}  // namespace tolvarine
