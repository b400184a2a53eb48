/*
 * Converts the report of a harness run to a JSON object and back, with the same six keys in both
 * directions. The nested manifest and command evidence are converted by their own functions.
 */
#include "workflow/HarnessExecutionReport.hpp"

namespace tolvarine {

void to_json(Json& out, const HarnessExecutionReport& report) {
    out = Json::object();
    out["id"] = json::encode(report.id);
    json::setOptional(out, "taskID", report.taskID);
    out["manifest"] = json::encode(report.manifest);
    out["commands"] = json::encode(report.commands);
    out["skippedChecks"] = json::encode(report.skippedChecks);
    out["createdAt"] = json::encode(report.createdAt);
}

void from_json(const Json& in, HarnessExecutionReport& report) {
    report.id = json::required<Uuid>(in, "id");
    // A run need not belong to a task, so this is the one key that may be absent.
    report.taskID = json::optional<Uuid>(in, "taskID");
    report.manifest = json::required<HarnessManifest>(in, "manifest");
    report.commands = json::required<std::vector<CommandEvidence>>(in, "commands");
    report.skippedChecks = json::required<std::vector<std::string>>(in, "skippedChecks");
    report.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
