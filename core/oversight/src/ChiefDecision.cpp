/*
 * Writes one recorded decision as a flat JSON object and rebuilds it from the same ten keys. The
 * three text lists go through the list encoder, while the other fields are assigned directly.
 * Reader and writer have to change together, because a key the writer stops setting is still
 * demanded on reading.
 */
#include "oversight/ChiefDecision.hpp"

namespace tolvarine {

void to_json(Json& out, const ChiefDecision& decision) {
    out = Json::object();
    out["id"] = decision.id;
    out["scope"] = decision.scope;
    out["title"] = decision.title;
    out["decision"] = decision.decision;
    out["rationale"] = decision.rationale;
    out["owner"] = decision.owner;
    out["state"] = decision.state;
    out["evidenceTitles"] = json::encode(decision.evidenceTitles);
    out["consequences"] = json::encode(decision.consequences);
    out["revisitWhen"] = json::encode(decision.revisitWhen);
}

// Fields are filled in place one after another, so if a lookup throws, those before it have
// already been overwritten.
void from_json(const Json& in, ChiefDecision& decision) {
    decision.id = json::required<Uuid>(in, "id");
    decision.scope = json::required<ChiefDecisionScope>(in, "scope");
    decision.title = json::required<std::string>(in, "title");
    decision.decision = json::required<std::string>(in, "decision");
    decision.rationale = json::required<std::string>(in, "rationale");
    decision.owner = json::required<AgentRole>(in, "owner");
    decision.state = json::required<ChiefDecisionState>(in, "state");
    decision.evidenceTitles = json::required<std::vector<std::string>>(in, "evidenceTitles");
    decision.consequences = json::required<std::vector<std::string>>(in, "consequences");
    decision.revisitWhen = json::required<std::vector<std::string>>(in, "revisitWhen");
}

}  // namespace tolvarine
