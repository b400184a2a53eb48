/*
 * Converts a preference snapshot to and from a JSON object with the keys "language" and
 * "appearance", which both directions must spell alike for a round trip to work.
 */
#include "interface/UserInterfacePreferenceSnapshot.hpp"

namespace tolvarine {

void to_json(Json& out, const UserInterfacePreferenceSnapshot& snapshot) {
    out = Json::object();
    out["language"] = json::encode(snapshot.language);
    out["appearance"] = json::encode(snapshot.appearance);
}

void from_json(const Json& in, UserInterfacePreferenceSnapshot& snapshot) {
    snapshot.language = json::required<UserInterfaceLanguage>(in, "language");
    snapshot.appearance = json::required<UserInterfaceAppearance>(in, "appearance");
}

}  // namespace tolvarine
