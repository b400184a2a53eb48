/*
 * Normalises a cost when it is made and carries it to and from JSON. Decoding sets the fields
 * directly instead of going through make, so a stored value is not normalised again.
 */
#include "governance/CostObservation.hpp"

#include "foundation/Text.hpp"

namespace tolvarine {

namespace {

constexpr std::size_t currencyLength = 8;

}  // namespace

CostObservation CostObservation::make(MetricAvailability availability, std::optional<Decimal> amount,
                                      std::string_view currency) {
    // A negative amount becomes zero, so -0.50 is kept as 0; an absent amount stays absent, which
    // is not the same as costing nothing.
    if (amount && amount->isNegative()) amount = Decimal();
    return CostObservation{availability, std::move(amount), graphemePrefix(uppercased(currency), currencyLength)};
}

CostObservation CostObservation::unavailable() {
    return make(MetricAvailability::unavailable, std::nullopt, "USD");
}

void to_json(Json& out, const CostObservation& cost) {
    out = Json::object();
    out["availability"] = cost.availability;
    json::setOptional(out, "amount", cost.amount);
    out["currency"] = cost.currency;
}

void from_json(const Json& in, CostObservation& cost) {
    cost.availability = json::required<MetricAvailability>(in, "availability");
    cost.amount = json::optional<Decimal>(in, "amount");
    cost.currency = json::required<std::string>(in, "currency");
}

}  // namespace tolvarine
