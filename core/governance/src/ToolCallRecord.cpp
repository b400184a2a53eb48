/*
 * Builds the record of one tool call with bounded texts and non-negative figures, and converts it
 * to and from JSON. The factory applies the limits once, before the record exists; the JSON
 * functions copy fields as they stand. Both JSON functions must agree on key names and on which
 * fields are optional.
 */
#include "governance/ToolCallRecord.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

// Shortens the adapter item ID, descriptor ID and failure classification to their length limits
// and raises negative figures to zero. Fingerprints, state and dates are taken over unchanged,
// since a shortened fingerprint would no longer match the full one.
ToolCallRecord ToolCallRecord::make(Uuid id, std::optional<std::string> adapterItemID, std::string_view descriptorID,
                                    std::string argumentFingerprint, std::optional<std::string> resultFingerprint,
                                    ToolLifecycleState state, std::optional<std::int64_t> durationMilliseconds,
                                    std::int64_t inputBytes, std::int64_t outputBytes,
                                    std::optional<std::string> failureClassification, Date startedAt,
                                    std::optional<Date> completedAt) {
    if (adapterItemID) adapterItemID = graphemePrefix(*adapterItemID, adapterItemIDLength);
    // An absent duration stays absent instead of becoming zero; a present -3 becomes 0 and 250
    // stays 250.
    if (durationMilliseconds) durationMilliseconds = std::max<std::int64_t>(*durationMilliseconds, 0);
    if (failureClassification)
        failureClassification = graphemePrefix(*failureClassification, failureClassificationLength);
    // The values are matched to the members by position, so this order must follow the declaration
    // of the struct. Neighbours of the same type, such as the two byte counts, could be swapped
    // without a compile error.
    return ToolCallRecord{id,
                          std::move(adapterItemID),
                          graphemePrefix(descriptorID, descriptorIDLength),
                          std::move(argumentFingerprint),
                          std::move(resultFingerprint),
                          state,
                          durationMilliseconds,
                          std::max<std::int64_t>(inputBytes, 0),
                          std::max<std::int64_t>(outputBytes, 0),
                          std::move(failureClassification),
                          startedAt,
                          completedAt};
}

// Assigning a fresh object first discards whatever the output held, so no stale key survives. The
// fields that may be absent go through setOptional.
void to_json(Json& out, const ToolCallRecord& record) {
    out = Json::object();
    out["id"] = record.id;
    json::setOptional(out, "adapterItemID", record.adapterItemID);
    out["descriptorID"] = record.descriptorID;
    out["argumentFingerprint"] = record.argumentFingerprint;
    json::setOptional(out, "resultFingerprint", record.resultFingerprint);
    out["state"] = record.state;
    json::setOptional(out, "durationMilliseconds", record.durationMilliseconds);
    out["inputBytes"] = record.inputBytes;
    out["outputBytes"] = record.outputBytes;
    json::setOptional(out, "failureClassification", record.failureClassification);
    out["startedAt"] = record.startedAt;
    json::setOptional(out, "completedAt", record.completedAt);
}

// Overwrites each field of the record in turn, without going through make, so lengths and figures
// are not adjusted here.
void from_json(const Json& in, ToolCallRecord& record) {
    record.id = json::required<Uuid>(in, "id");
    record.adapterItemID = json::optional<std::string>(in, "adapterItemID");
    record.descriptorID = json::required<std::string>(in, "descriptorID");
    record.argumentFingerprint = json::required<std::string>(in, "argumentFingerprint");
    record.resultFingerprint = json::optional<std::string>(in, "resultFingerprint");
    record.state = json::required<ToolLifecycleState>(in, "state");
    record.durationMilliseconds = json::optional<std::int64_t>(in, "durationMilliseconds");
    record.inputBytes = json::required<std::int64_t>(in, "inputBytes");
    record.outputBytes = json::required<std::int64_t>(in, "outputBytes");
    record.failureClassification = json::optional<std::string>(in, "failureClassification");
    record.startedAt = json::required<Date>(in, "startedAt");
    record.completedAt = json::optional<Date>(in, "completedAt");
}

}  // namespace tolvarine
