/*
 * Builds bounded failure records and converts them to and from JSON. Reading does not compute the
 * fingerprint again but takes the stored one.
 */
#include "traces/StructuredFailure.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

namespace {
constexpr std::size_t failureLabelLimit = 100;
constexpr std::size_t failureSummaryLimit = 1'000;
}  // namespace

StructuredFailure StructuredFailure::make(std::string_view code, std::string_view category, std::string_view summary) {
    StructuredFailure failure;
    // Redaction runs on the full text, before the cut could split a secret. This step also has to
    // precede the fingerprint, which uses the bounded summary: with the same code and category,
    // two summaries that differ only after the first 1,000 characters get the same fingerprint.
    failure.summary = graphemePrefix(SecretRedactor().redact(summary).text, failureSummaryLimit);
    failure.code = graphemePrefix(code, failureLabelLimit);
    failure.category = graphemePrefix(category, failureLabelLimit);
    // The code and category enter uncut, so failures that differ only past their cut stay apart.
    failure.fingerprint =
        PromptPrivacy::fingerprint(std::string(code) + "\n" + std::string(category) + "\n" + failure.summary);
    return failure;
}

void to_json(Json& out, const StructuredFailure& failure) {
    out = Json::object();
    out["code"] = failure.code;
    out["category"] = failure.category;
    out["summary"] = failure.summary;
    out["fingerprint"] = failure.fingerprint;
}

void from_json(const Json& in, StructuredFailure& failure) {
    failure.code = json::required<std::string>(in, "code");
    failure.category = json::required<std::string>(in, "category");
    failure.summary = json::required<std::string>(in, "summary");
    failure.fingerprint = json::required<std::string>(in, "fingerprint");
}

}  // namespace tolvarine
