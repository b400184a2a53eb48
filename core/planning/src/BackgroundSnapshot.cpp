/*
 * Prepares a background record for use and converts it to and from JSON. New records go through
 * make, which puts the fact source ids into unique sorted order and applies one shared limit to
 * the three text lists. The JSON pair uses the same six keys in both directions, so a key renamed
 * on one side must be renamed on the other.
 */
#include "planning/BackgroundSnapshot.hpp"

#include "PlanningLists.hpp"

#include <utility>

namespace tolvarine {

using planning_detail::cutEach;

BackgroundSnapshot BackgroundSnapshot::make(BackgroundSnapshot fields) {
    fields.factSourceIDs = planning_detail::uniqueSorted(std::move(fields.factSourceIDs));
    fields.assumptions = cutEach(std::move(fields.assumptions), itemLimit);
    fields.unknowns = cutEach(std::move(fields.unknowns), itemLimit);
    fields.constraints = cutEach(std::move(fields.constraints), itemLimit);
    return fields;
}

void to_json(Json& out, const BackgroundSnapshot& background) {
    out = Json::object();
    out["id"] = json::encode(background.id);
    out["factSourceIDs"] = json::encode(background.factSourceIDs);
    out["assumptions"] = json::encode(background.assumptions);
    out["unknowns"] = json::encode(background.unknowns);
    out["constraints"] = json::encode(background.constraints);
    out["createdAt"] = json::encode(background.createdAt);
}

// Assigns the fields as read and does not call make, so sorting and cutting are not repeated on
// decoded data.
void from_json(const Json& in, BackgroundSnapshot& background) {
    json::requireObject(in);
    background.id = json::required<Uuid>(in, "id");
    background.factSourceIDs = json::required<std::vector<Uuid>>(in, "factSourceIDs");
    background.assumptions = json::required<std::vector<std::string>>(in, "assumptions");
    background.unknowns = json::required<std::vector<std::string>>(in, "unknowns");
    background.constraints = json::required<std::vector<std::string>>(in, "constraints");
    background.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
