/*
 * Cuts the texts of a strategy decision to their limits and converts the decision to and from
 * JSON. The limits apply in make alone; from_json keeps the lengths it reads.
 */
#include "planning/StrategyDecision.hpp"

#include "PlanningLists.hpp"

#include "foundation/Text.hpp"

#include <utility>

namespace tolvarine {

using planning_detail::cutEach;

// Works on a copy and leaves the id alone. The approach and the rationale share one limit, while
// the entries of the three lists share another. Only the length of an entry is bounded: the number
// of entries, their order and any repeats or blanks stay as given.
StrategyDecision StrategyDecision::make(StrategyDecision fields) {
    fields.preferredApproach = graphemePrefix(fields.preferredApproach, textLimit);
    fields.alternatives = cutEach(std::move(fields.alternatives), itemLimit);
    fields.tradeoffs = cutEach(std::move(fields.tradeoffs), itemLimit);
    fields.rationale = graphemePrefix(fields.rationale, textLimit);
    fields.revisitWhen = cutEach(std::move(fields.revisitWhen), itemLimit);
    return fields;
}

void to_json(Json& out, const StrategyDecision& strategy) {
    out = Json::object();
    out["id"] = json::encode(strategy.id);
    out["preferredApproach"] = strategy.preferredApproach;
    out["alternatives"] = json::encode(strategy.alternatives);
    out["tradeoffs"] = json::encode(strategy.tradeoffs);
    out["rationale"] = strategy.rationale;
    out["revisitWhen"] = json::encode(strategy.revisitWhen);
}

// Every field is read as required, the lists included, matching to_json, which writes empty lists
// too.
void from_json(const Json& in, StrategyDecision& strategy) {
    json::requireObject(in);
    strategy.id = json::required<Uuid>(in, "id");
    strategy.preferredApproach = json::required<std::string>(in, "preferredApproach");
    strategy.alternatives = json::required<std::vector<std::string>>(in, "alternatives");
    strategy.tradeoffs = json::required<std::vector<std::string>>(in, "tradeoffs");
    strategy.rationale = json::required<std::string>(in, "rationale");
    strategy.revisitWhen = json::required<std::vector<std::string>>(in, "revisitWhen");
}

}  // namespace tolvarine
