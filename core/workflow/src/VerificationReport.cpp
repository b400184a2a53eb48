/*
 * Converts a VerificationReport to a JSON object and back under the same ten keys, so a renamed
 * key must change in both functions.
 */
#include "workflow/VerificationReport.hpp"

namespace tolvarine {

void to_json(Json& out, const VerificationReport& report) {
    out = Json::object();
    out["id"] = json::encode(report.id);
    out["taskID"] = json::encode(report.taskID);
    out["commands"] = json::encode(report.commands);
    out["skippedChecks"] = json::encode(report.skippedChecks);
    // The four statuses travel as plain strings and are read back as std::string; no set of
    // permitted values is checked here.
    out["docsStatus"] = report.docsStatus;
    out["versionStatus"] = report.versionStatus;
    out["gitStatus"] = report.gitStatus;
    out["remoteStatus"] = report.remoteStatus;
    out["residualRisks"] = json::encode(report.residualRisks);
    out["createdAt"] = json::encode(report.createdAt);
}

void from_json(const Json& in, VerificationReport& report) {
    // Fields are assigned one by one into the caller's object, so if a read throws, the earlier
    // fields already hold the new values while the later ones keep the old.
    report.id = json::required<Uuid>(in, "id");
    report.taskID = json::required<Uuid>(in, "taskID");
    report.commands = json::required<std::vector<CommandEvidence>>(in, "commands");
    report.skippedChecks = json::required<std::vector<std::string>>(in, "skippedChecks");
    report.docsStatus = json::required<std::string>(in, "docsStatus");
    report.versionStatus = json::required<std::string>(in, "versionStatus");
    report.gitStatus = json::required<std::string>(in, "gitStatus");
    report.remoteStatus = json::required<std::string>(in, "remoteStatus");
    report.residualRisks = json::required<std::vector<std::string>>(in, "residualRisks");
    report.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
