/*
 * Converts a review report to JSON and back under the same eleven keys. The two functions spell
 * the key names separately, so a field that is added or renamed has to change in both.
 */
#include "orchestration/CombinedDiffReviewReport.hpp"

namespace tolvarine {

void to_json(Json& out, const CombinedDiffReviewReport& report) {
    out = Json::object();
    out["id"] = json::encode(report.id);
    out["taskID"] = json::encode(report.taskID);
    out["projectPath"] = report.projectPath;
    out["baseRevision"] = report.baseRevision;
    out["headRevision"] = report.headRevision;
    out["changedFiles"] = json::encode(report.changedFiles);
    out["diffStat"] = report.diffStat;
    out["findings"] = json::encode(report.findings);
    out["commands"] = json::encode(report.commands);
    out["passed"] = report.passed;
    out["createdAt"] = json::encode(report.createdAt);
}

// Fields are assigned one by one, so if a read throws, the report keeps the values already
// replaced before it.
void from_json(const Json& in, CombinedDiffReviewReport& report) {
    report.id = json::required<Uuid>(in, "id");
    report.taskID = json::required<Uuid>(in, "taskID");
    report.projectPath = json::required<std::string>(in, "projectPath");
    report.baseRevision = json::required<std::string>(in, "baseRevision");
    report.headRevision = json::required<std::string>(in, "headRevision");
    report.changedFiles = json::required<std::vector<std::string>>(in, "changedFiles");
    report.diffStat = json::required<std::string>(in, "diffStat");
    report.findings = json::required<std::vector<std::string>>(in, "findings");
    report.commands = json::required<std::vector<CommandEvidence>>(in, "commands");
    // The verdict is read as stored and not worked out again from the findings, although build
    // derives it from them.
    report.passed = json::required<bool>(in, "passed");
    report.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
