#include "governance/CostObservation.hpp"

#include "foundation/Text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tolvarine {

namespace {

constexpr std::size_t currencyLength = 8;

std::string uppercased(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

CostObservation CostObservation::make(MetricAvailability availability, std::optional<Decimal> amount,
                                      std::string_view currency) {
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
