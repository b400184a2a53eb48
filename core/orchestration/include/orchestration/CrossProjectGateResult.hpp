// The outcome of evaluating one completion gate once, with a short redacted summary of what was observed.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectCompletionGateKind.hpp"
#include "orchestration/CrossProjectGateResultStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct CrossProjectGateResult {
    /// User-perceived characters a made result keeps of its redacted summary.
    static constexpr std::size_t summaryCharacterLimit = 2'000;

    /// The evaluated gate's id, and the result's identity.
    Uuid gateID;
    CrossProjectCompletionGateKind kind = CrossProjectCompletionGateKind::requiredArtifact;
    CrossProjectGateResultStatus status = CrossProjectGateResultStatus::failed;
    /// A started preset's words joined by one blank ("swift build"); absent for artifact checks.
    std::optional<std::string> command;
    /// The command's exit code, 127 when it could not be launched; absent when no command ran.
    std::optional<std::int64_t> exitCode;
    std::string summary;
    Date checkedAt;

    /// A result whose summary is passed through the secret redactor and then cut to its first
    /// `summaryCharacterLimit` characters (redacting first, so no part of a secret that straddles the cut
    /// survives). Every other field is kept as given. A decoded result keeps its summary as stored.
    static CrossProjectGateResult make(Uuid gateID, CrossProjectCompletionGateKind kind,
                                       CrossProjectGateResultStatus status, std::optional<std::string> command,
                                       std::optional<std::int64_t> exitCode, std::string_view summary, Date checkedAt);

    friend bool operator==(const CrossProjectGateResult&, const CrossProjectGateResult&) = default;
};

/// "command" and "exitCode" are written only when present.
void to_json(Json& out, const CrossProjectGateResult& result);
/// "gateID", "kind", "status", "summary" and "checkedAt" are required; the summary is taken as stored.
void from_json(const Json& in, CrossProjectGateResult& result);

}  // namespace tolvarine
