// The outcome of a preflight's online research: the Codex plugin catalog and the documentation probes.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CapabilityPreflightOnlineStatus {
    /// The catalog command ended well with a JSON object, and every documentation page answered 2xx.
    succeeded,
    /// The command ran but failed, timed out or printed no JSON object, or a page was unreachable.
    failed,
    /// The Codex program could not be started at all; no page was probed.
    unavailable,
};

TOLVARINE_ENUM_NAMES(CapabilityPreflightOnlineStatus, "succeeded", "failed", "unavailable");

}  // namespace tolvarine
