// The records the second group of panels shows, large: 200 knowledge cards, a plan of 50 tasks with 7 update
// proposals and 8 checks, 12 registered models, a coding plan of 50 slices, a brief, a ledger of 20 decisions and
// 20 gates, a run of 500 events and a trace of 50 spans; `scale` multiplies the cards, the plan's tasks, the slices,
// the ledger's decisions and gates and the run's events. The panels' benchmark shows them through the hub, the
// project switch's benchmark through a store.
#pragma once

#include "WorkbenchBenchWorld.hpp"

#include "PlanFixtures.hpp"
#include "StateRecords.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlanReconciliation.hpp"

#include <string>
#include <vector>

namespace tolvarine::bench {

/// The records the nine panels show, large, `scale` times the lists of the first scale.
struct LargeState {
    ContextPack pack;
    std::vector<KnowledgeCard> cards;
    PlanRevision revision;
    std::vector<TaskUpdateProposal> proposals;
    PlanReconciliation reconciliation;
    std::vector<UserModelEndpoint> models;
    MultiAgentCodingPlan plan;
    ProjectChiefBrief brief;
    ChiefDecisionLedger ledger;
    ExecutionRun run;
    std::vector<ExecutionEvent> events;
    StructuredTrace trace;
};

inline LargeState makeLargeState(const Uuid& taskID, int scale) {
    LargeState made;
    made.pack = test::makeContextPack(taskID, 12);
    for (int index = 0; index < 200 * scale; ++index) made.cards.push_back(benchCard(index));
    made.revision = test::chainRevision(taskID, static_cast<std::size_t>(50 * scale));
    for (int index = 0; index < 7; ++index) made.proposals.push_back(test::proposalAgainst(made.revision));
    for (int index = 0; index < 8; ++index) {
        TaskCheckResult check;
        check.id = Uuid::random();
        check.definition.category = static_cast<TaskCheckCategory>(index);
        made.reconciliation.checks.push_back(check);
    }
    made.models = registeredModels();
    made.plan.strategy = "Contract first";
    for (int index = 0; index < 50 * scale; ++index) {
        made.plan.slices.push_back({Uuid::random(),
                                    "Slice " + std::to_string(index),
                                    AgentRole::implementer,
                                    CodingSliceKind::implementation,
                                    "",
                                    {"src/a.ts", "src/b.ts"},
                                    {},
                                    {},
                                    {"Slice 0"},
                                    {}});
    }
    made.plan.integrationChecklist = {"Run the suite", "Review the diff"};
    made.brief.route.displayName = "Chief";
    for (auto* items :
         {&made.brief.background, &made.brief.goals, &made.brief.constraints, &made.brief.roadmap, &made.brief.mvp}) {
        *items = {"One item", "Two items", "Three items", "Four items", "Five items"};
    }
    for (int index = 0; index < 20 * scale; ++index) {
        made.ledger.decisions.push_back({Uuid::random(),
                                         ChiefDecisionScope::execution,
                                         "Decision",
                                         "Do it",
                                         "Why",
                                         AgentRole::chief,
                                         ChiefDecisionState::proposed,
                                         {"a", "b"},
                                         {},
                                         {}});
        made.ledger.approvalGates.push_back(
            {Uuid::random(), "Gate", ChiefApprovalGateState::pending, "Because", {}, {}});
    }
    made.ledger.residualRisks = {"r1", "r2", "r3", "r4", "r5", "r6", "r7"};
    made.run = test::makeRun(TraceStatus::succeeded, test::fixtureTime, test::fixtureTime, Uuid::random(), taskID);
    for (int index = 1; index <= 500 * scale; ++index) {
        made.events.push_back(
            test::makeEvent(made.run.id(), index, ExecutionEventCategory::tool, ExecutionEventPhase::completed));
    }
    made.trace = test::storedTrace(taskID, 50);
    return made;
}

}  // namespace tolvarine::bench
