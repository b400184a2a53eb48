// The money cost of a model turn as the provider reported it; a snapshot, never summed.
#pragma once

#include "foundation/Json.hpp"
#include "governance/Decimal.hpp"
#include "governance/MetricAvailability.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct CostObservation {
    MetricAvailability availability = MetricAvailability::unavailable;
    std::optional<Decimal> amount;
    std::string currency = "USD";

    /// A negative amount becomes 0; the currency is upper-cased and cut to its first 8 characters.
    static CostObservation make(MetricAvailability availability, std::optional<Decimal> amount,
                                std::string_view currency);

    /// Nothing reported: availability `unavailable`, no amount, currency "USD".
    static CostObservation unavailable();

    friend bool operator==(const CostObservation&, const CostObservation&) = default;
};

void to_json(Json& out, const CostObservation& cost);
/// Takes the stored values as written (a stored lower-case currency stays lower-case).
void from_json(const Json& in, CostObservation& cost);

}  // namespace tolvarine
