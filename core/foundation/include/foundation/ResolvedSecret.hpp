// The report of one credential lookup: which reference, whether a value was there, and a masked hint.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/SecretReference.hpp"
#include "foundation/SecretResolutionStatus.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct ResolvedSecret {
    SecretReference reference;
    SecretResolutionStatus status = SecretResolutionStatus::missing;
    /// A masked hint of the value (see redactedPreview), never the value itself.
    std::optional<std::string> redactedPreview;

    friend bool operator==(const ResolvedSecret&, const ResolvedSecret&) = default;
};

/// The hint shown for a credential value: its first 3 characters, "..." and its last 3 when it is longer
/// than 6 characters, else "[redacted]". Characters are user-perceived characters.
std::string redactedPreview(std::string_view secretValue);

void to_json(Json& out, const ResolvedSecret& secret);
void from_json(const Json& in, ResolvedSecret& secret);

}  // namespace tolvarine
