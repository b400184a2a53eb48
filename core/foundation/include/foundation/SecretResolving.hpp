// The one way a credential value is looked up at the moment of use.
#pragma once

#include "foundation/SecretReference.hpp"

#include <optional>
#include <string>

namespace tolvarine {

class SecretResolving {
public:
    virtual ~SecretResolving() = default;

    /// The value the reference names, or nothing when this source cannot supply it. Synchronous (it may
    /// block on the keyring) and never fails.
    virtual std::optional<std::string> resolve(const SecretReference& reference) const = 0;
};

}  // namespace tolvarine
