// A bounded, redacted description of why a run or a step failed, with a fingerprint that identifies it.
#pragma once

#include "foundation/Json.hpp"

#include <string>
#include <string_view>

namespace tolvarine {

struct StructuredFailure {
    /// At most 100 characters.
    std::string code;
    /// At most 100 characters.
    std::string category;
    /// Redacted, at most 1,000 characters.
    std::string summary;
    /// 64 lower-case hexadecimal digits.
    std::string fingerprint;

    /// Redacts and cuts the summary, cuts code and category, and fingerprints the code and category as
    /// given with the bounded summary, one per line. Never fails.
    static StructuredFailure make(std::string_view code, std::string_view category, std::string_view summary);

    friend bool operator==(const StructuredFailure&, const StructuredFailure&) = default;
};

/// All four keys are written and required; decoded values are taken as stored.
void to_json(Json& out, const StructuredFailure& failure);
void from_json(const Json& in, StructuredFailure& failure);

}  // namespace tolvarine
