/*
 * Stores a review report and its findings as JSON and reads them back. A report converts its
 * findings through the functions for a single finding, so a change to a finding's keys also
 * changes stored reports.
 */
#include "review/DiffReviewReport.hpp"

namespace tolvarine {

void to_json(Json& out, const DiffReviewFinding& finding) {
    out = Json::object();
    out["id"] = json::encode(finding.id);
    // Plain text here, unlike the severity of a DiffReviewComment, so reading accepts any string.
    out["severity"] = finding.severity;
    out["file"] = finding.file;
    out["message"] = finding.message;
}

void from_json(const Json& in, DiffReviewFinding& finding) {
    finding.id = json::required<Uuid>(in, "id");
    finding.severity = json::required<std::string>(in, "severity");
    finding.file = json::required<std::string>(in, "file");
    finding.message = json::required<std::string>(in, "message");
}

void to_json(Json& out, const DiffReviewReport& report) {
    out = Json::object();
    out["id"] = json::encode(report.id);
    out["taskID"] = json::encode(report.taskID);
    out["changedFiles"] = json::encode(report.changedFiles);
    out["diffStat"] = report.diffStat;
    out["findings"] = json::encode(report.findings);
    out["createdAt"] = json::encode(report.createdAt);
}

// No key is optional: a report without findings needs its list too, and a key added here as
// required would be absent from reports already stored.
void from_json(const Json& in, DiffReviewReport& report) {
    report.id = json::required<Uuid>(in, "id");
    report.taskID = json::required<Uuid>(in, "taskID");
    report.changedFiles = json::required<std::vector<std::string>>(in, "changedFiles");
    report.diffStat = json::required<std::string>(in, "diffStat");
    report.findings = json::required<std::vector<DiffReviewFinding>>(in, "findings");
    report.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
