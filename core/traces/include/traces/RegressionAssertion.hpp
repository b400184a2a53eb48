// One expectation a replayed run must meet: a kind and the value it must show.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <string_view>

namespace tolvarine {

struct RegressionAssertion {
    Uuid id;
    /// At most 100 characters.
    std::string kind;
    /// Redacted, at most 500 characters.
    std::string expectedValue;

    /// Cuts the kind, redacts then cuts the expected value. Never fails.
    static RegressionAssertion make(Uuid id, std::string_view kind, std::string_view expectedValue);

    friend bool operator==(const RegressionAssertion&, const RegressionAssertion&) = default;
};

/// Every key is written and required; decoded values are taken as stored.
void to_json(Json& out, const RegressionAssertion& assertion);
void from_json(const Json& in, RegressionAssertion& assertion);

}  // namespace tolvarine
