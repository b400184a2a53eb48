// One configured completion gate of a roster project: a preset command, or an artifact that must exist
// inside the project folder.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectCompletionGateKind.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct CrossProjectCompletionGate {
    /// What `detail` shows for an artifact gate that has no path.
    static constexpr std::string_view missingPathDetail = "missing relative path";

    Uuid id;
    CrossProjectCompletionGateKind kind = CrossProjectCompletionGateKind::requiredArtifact;
    /// The project-relative artifact path of a `requiredArtifact` gate, stored trimmed; absent for the presets.
    std::optional<std::string> value;

    /// A preset's command words joined by one blank, whatever `value` holds; an artifact gate's stored
    /// path exactly as stored, or `missingPathDetail` without one.
    std::string detail() const;

    friend bool operator==(const CrossProjectCompletionGate&, const CrossProjectCompletionGate&) = default;
};

/// "value" is written only when present.
void to_json(Json& out, const CrossProjectCompletionGate& gate);
/// "id" and "kind" are required (a kind that names no case fails); "value" may be missing.
void from_json(const Json& in, CrossProjectCompletionGate& gate);

}  // namespace tolvarine
