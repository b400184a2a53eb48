/*
 * Converts a ProjectChiefBrief to JSON and back. Both directions name the id, title, route and
 * similar fields one by one, then leave the planning sections to forEachChiefSection, which pairs
 * a section's key with its field and calls the visitor passed in. Because writer and reader walk
 * the same list, a section cannot be written under one key and read under another.
 */
#include "oversight/ProjectChiefBrief.hpp"

namespace tolvarine {

namespace {

// The thirteen planning sections, in field order, with their keys.
template <typename Brief, typename Visit>
void forEachChiefSection(Brief& brief, Visit visit) {
    // Brief is deduced as const when to_json calls and as non-const when from_json calls, so one
    // list serves both. A new section needs one line here. A renamed key changes both directions
    // at once, and JSON stored under the old key no longer fills the field.
    visit("goals", brief.goals);
    visit("constraints", brief.constraints);
    visit("resources", brief.resources);
    visit("completePlan", brief.completePlan);
    visit("mvp", brief.mvp);
    visit("roadmap", brief.roadmap);
    visit("businessDecoupling", brief.businessDecoupling);
    visit("systemDecoupling", brief.systemDecoupling);
    visit("businessArchitecture", brief.businessArchitecture);
    visit("systemArchitecture", brief.systemArchitecture);
    visit("pdcaLoop", brief.pdcaLoop);
    visit("starFrame", brief.starFrame);
    visit("roveroCapabilities", brief.roveroCapabilities);
}

}  // namespace

void to_json(Json& out, const ProjectChiefBrief& brief) {
    out = Json::object();
    out["id"] = brief.id;
    out["taskID"] = brief.taskID;
    out["title"] = brief.title;
    out["route"] = json::encode(brief.route);
    out["modelInvocation"] = json::encode(brief.modelInvocation);
    out["evidenceTitles"] = json::encode(brief.evidenceTitles);
    out["background"] = json::encode(brief.background);
    forEachChiefSection(
        brief, [&](const char* key, const std::vector<std::string>& lines) { out[key] = json::encode(lines); });
    out["createdAt"] = brief.createdAt;
}

void from_json(const Json& in, ProjectChiefBrief& brief) {
    brief.id = json::required<Uuid>(in, "id");
    brief.taskID = json::required<Uuid>(in, "taskID");
    brief.title = json::required<std::string>(in, "title");
    brief.route = json::required<ModelRoute>(in, "route");
    brief.modelInvocation = json::required<ModelInvocationRequest>(in, "modelInvocation");
    brief.evidenceTitles = json::required<std::vector<std::string>>(in, "evidenceTitles");
    brief.background = json::required<std::vector<std::string>>(in, "background");
    // lines refers to the field inside brief, so the assignment fills the brief directly.
    forEachChiefSection(brief, [&](const char* key, std::vector<std::string>& lines) {
        lines = json::required<std::vector<std::string>>(in, key);
    });
    brief.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
