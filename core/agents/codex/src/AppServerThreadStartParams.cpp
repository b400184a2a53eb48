/*
 * Converts the thread/start parameters to and from JSON, passing all six fields through the
 * optional helpers, so a partly filled struct and a partly filled object are both accepted.
 */
#include "codex/AppServerThreadStartParams.hpp"

namespace tolvarine {

void to_json(Json& out, const AppServerThreadStartParams& params) {
    out = Json::object();
    json::setOptional(out, "model", params.model);
    json::setOptional(out, "cwd", params.cwd);
    json::setOptional(out, "approvalPolicy", params.approvalPolicy);
    json::setOptional(out, "approvalsReviewer", params.approvalsReviewer);
    json::setOptional(out, "sandbox", params.sandbox);
    // Optional rather than a plain bool, so unset stays distinct from false.
    json::setOptional(out, "ephemeral", params.ephemeral);
}

void from_json(const Json& in, AppServerThreadStartParams& params) {
    params.model = json::optional<std::string>(in, "model");
    params.cwd = json::optional<std::string>(in, "cwd");
    params.approvalPolicy = json::optional<std::string>(in, "approvalPolicy");
    params.approvalsReviewer = json::optional<std::string>(in, "approvalsReviewer");
    params.sandbox = json::optional<std::string>(in, "sandbox");
    params.ephemeral = json::optional<bool>(in, "ephemeral");
}

}  // namespace tolvarine
