/*
 * Converts SliceExecutionOptions to and from JSON. Both directions must use the same three keys,
 * and reading asks for each through json::required, so a new field has to be added to both
 * functions.
 */
#include "workflow/SliceExecutionOptions.hpp"

namespace tolvarine {

void to_json(Json& out, const SliceExecutionOptions& options) {
    out = Json::object();
    out["executeDelegatedCodex"] = options.executeDelegatedCodex;
    out["runVerificationCommands"] = options.runVerificationCommands;
    out["timeoutSeconds"] = options.timeoutSeconds;
}

void from_json(const Json& in, SliceExecutionOptions& options) {
    options.executeDelegatedCodex = json::required<bool>(in, "executeDelegatedCodex");
    options.runVerificationCommands = json::required<bool>(in, "runVerificationCommands");
    options.timeoutSeconds = json::required<double>(in, "timeoutSeconds");
}

}  // namespace tolvarine
