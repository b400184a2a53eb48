/*
 * Holds a project's limits on conversation length and converts them to and from JSON. Limits
 * passed to make are forced into range, while decoding keeps the stored numbers as they are.
 */
#include "models/ProjectModelSettings.hpp"

#include <algorithm>

namespace tolvarine {

ProjectModelSettings ProjectModelSettings::make(Uuid id, std::int64_t maximumConversationTurns,
                                                std::int64_t maximumConversationBytes, Date updatedAt) {
    // A value below the minimum becomes the minimum and one above the maximum becomes the maximum,
    // so bad input is adjusted and not rejected.
    return ProjectModelSettings{id, std::clamp(maximumConversationTurns, minimumTurns, maximumTurns),
                                std::clamp(maximumConversationBytes, minimumBytes, maximumBytes), updatedAt};
}

ProjectModelSettings ProjectModelSettings::defaults(Date now) {
    // Each call makes a new id, so two sets of defaults are not the same settings.
    return ProjectModelSettings{Uuid::random(), defaultTurns, defaultBytes, now};
}

void to_json(Json& out, const ProjectModelSettings& settings) {
    out = Json::object();
    out["id"] = json::encode(settings.id);
    out["maximumConversationTurns"] = settings.maximumConversationTurns;
    out["maximumConversationBytes"] = settings.maximumConversationBytes;
    out["updatedAt"] = json::encode(settings.updatedAt);
}

void from_json(const Json& in, ProjectModelSettings& settings) {
    json::requireObject(in);
    settings.id = json::required<Uuid>(in, "id");
    settings.maximumConversationTurns = json::required<std::int64_t>(in, "maximumConversationTurns");
    settings.maximumConversationBytes = json::required<std::int64_t>(in, "maximumConversationBytes");
    settings.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
