/*
 * Pins down what the two fingerprints of a plan revision cover, and how that differs from the
 * question whether two revisions hold the same plan. A small revision with fixed ids is built by
 * hand, and its fingerprints are compared with those of text written out literally, so a change of
 * format shows up at once. Tables of single edits then run on copies of a base revision and state
 * how the fingerprints, or holdsSamePlanAs, must react. The graph fingerprint is an input of the
 * binding fingerprint, so an edit that moves the first moves the second as well.
 */
#include "PlanFixtures.hpp"

#include "context/PromptPrivacy.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// These ids are fixed because the expected text spells them out. evidenceLow begins with 01 and
// evidenceHigh with F1, so their sorted order is plain and the fixture can pass them the wrong way
// round.
const Uuid revisionTaskID = fixedUuid("7A000000-0000-4000-8000-000000000001");
const Uuid goalID = fixedUuid("6B000000-0000-4000-8000-000000000002");
const Uuid evidenceLow = fixedUuid("01000000-0000-4000-8000-000000000003");
const Uuid evidenceHigh = fixedUuid("F1000000-0000-4000-8000-000000000004");
const Uuid plannedID = fixedUuid("5C000000-0000-4000-8000-000000000005");
const Uuid dependencyID = fixedUuid("4D000000-0000-4000-8000-000000000006");

/// A revision whose every line is known: one goal, one task, fingerprints "p" to "s".
PlanRevision handWrittenRevision() {
    // The evidence ids go in as high, low and are expected as low, high, while the success
    // criteria must stay A, B. The task id is random on purpose: if it reached the fingerprint,
    // the comparison with fixed text would fail.
    const auto goal = PlanGoal::make({.id = goalID,
                                      .taskID = Uuid::random(),
                                      .statement = "Ship",
                                      .successCriteria = {"A", "B"},
                                      .nonGoals = {"N"},
                                      .priority = GoalPriority::high,
                                      .evidenceSourceIDs = {evidenceHigh, evidenceLow}});
    // The owned paths go in as b.ts, a.ts and are expected sorted, but the acceptance checks c2,
    // c1 must keep the order given. No model target is set, which the graph text shows as
    // auto-model at the end of the task.
    const auto task = PlannedTask::make({.id = plannedID,
                                         .title = "T1",
                                         .objective = "O",
                                         .kind = PlannedTaskKind::test,
                                         .owner = AgentRole::reviewer,
                                         .dependencyIDs = {dependencyID},
                                         .ownedPaths = {"b.ts", "a.ts"},
                                         .acceptanceChecks = {"c2", "c1"},
                                         .goalIDs = {goalID},
                                         .modelRequirement = readOnlyRequirement(AgentRole::reviewer)});
    // The revision's id and the strategy's id are random, so neither may enter a fingerprint. The
    // six input strings all differ, so the expected binding text would catch two of them being
    // swapped.
    return PlanRevision::make({.id = Uuid::random(),
                               .taskID = revisionTaskID,
                               .version = 3,
                               .goals = {goal},
                               .strategy = StrategyDecision::make({.id = Uuid::random(),
                                                                   .preferredApproach = "P",
                                                                   .alternatives = {"x", "y"},
                                                                   .rationale = "R",
                                                                   .revisitWhen = {"w"}}),
                               .tasks = {task},
                               .promptFingerprint = "p",
                               .contextFingerprint = "q",
                               .knowledgeFingerprint = "k",
                               .policyHash = "h",
                               .toolCatalogFingerprint = "t",
                               .sandboxFingerprint = "s"});
}

TEST(PlanRevisionFingerprints, AreTheFingerprintsOfTheWrittenOutLines) {
    const auto revision = handWrittenRevision();
    // One line for the goal, five for the strategy and one for the task, with colons between
    // fields. Lists whose order counts are joined by bars (A|B, c2|c1) and sorted lists by commas
    // (a.ts,b.ts). Empty values keep their place: the blank line between x|y and R, and the two
    // empty fields between a.ts,b.ts and c2|c1, are part of the format.
    const std::string graph =
        "6B000000-0000-4000-8000-000000000002:Ship:A|B:N:high:"
        "01000000-0000-4000-8000-000000000003,F1000000-0000-4000-8000-000000000004\n"
        "P\nx|y\n\nR\nw\n"
        "5C000000-0000-4000-8000-000000000005:T1:O:test:reviewer:4D000000-0000-4000-8000-000000000006:a.ts,b.ts:::"
        "c2|c1:6B000000-0000-4000-8000-000000000002:reviewer:medium:readOnlyContext:workspaceWrite:4000:high:slow:"
        "true:medium:auto-model";
    EXPECT_EQ(revision.taskGraphFingerprint(), PromptPrivacy::fingerprint(graph));
    // The binding text has eight lines of its own, task id, version and the six inputs in this
    // order, and ends with the graph's fingerprint rather than the graph's text.
    EXPECT_EQ(revision.bindingFingerprint(),
              PromptPrivacy::fingerprint("7A000000-0000-4000-8000-000000000001\n3\np\nq\nk\nh\nt\ns\n" +
                                         PromptPrivacy::fingerprint(graph)));

    // Without goals or tasks only the strategy lines remain, trimmed as a whole.
    auto bare = revision;
    // The fields are changed directly on the copy, so no factory can tidy them first. The two
    // spaces before P and the line break after w disappear, while the blank line in the middle
    // stays, because trimming touches just the ends of the text.
    bare.goals.clear();
    bare.tasks.clear();
    bare.strategy.preferredApproach = "  P";
    EXPECT_EQ(bare.taskGraphFingerprint(), PromptPrivacy::fingerprint("P\nx|y\n\nR\nw"));
}

// One edit to a revision and which fingerprints must react to it. Where changesTaskGraph is true,
// changesBinding must be true too, since the binding text contains the graph's fingerprint; the
// reverse does not hold, as the version row shows.
struct Invariant {
    const char* change;
    std::function<void(PlanRevision&)> apply;
    bool changesTaskGraph;
    bool changesBinding;
};

TEST(PlanRevisionFingerprints, ChangeExactlyWithWhatTheyCover) {
    // The rows below swap the first two entries of several lists, so each of those lists needs
    // two. The hand-written revision has one goal, one task, one dependency and no knowledge
    // cards, and a swap there would reach past the end.
    auto base = handWrittenRevision();
    base.goals.push_back(planGoal(base.taskID, "Second goal"));
    base.goals.back().successCriteria.push_back("Also verified.");
    // Cards start in sorted order and dependencies out of it (4D before 01), so one swap leaves
    // the sorted order and the other restores it. No factory runs after these assignments, so the
    // fingerprint has to do the sorting itself.
    base.tasks.front().knowledgeCardIDs = {evidenceLow, evidenceHigh};
    base.tasks.front().dependencyIDs = {dependencyID, evidenceLow};
    base.tasks.push_back(plannedTask("T2", PlannedTaskKind::review, goalID));

    // The rows come in three groups: edits that move neither fingerprint, edits to the graph that
    // move both, and edits that move the binding alone. Swaps appear in the first two groups,
    // because order is irrelevant for owned paths, dependencies, cards and evidence but has
    // meaning for tasks, goals, acceptance checks and success criteria.
    const std::vector<Invariant> invariants = {
        {"a task's state", [](auto& r) { r.tasks[0].state = PlannedTaskState::failed; }, false, false},
        {"a task's revision id", [](auto& r) { r.tasks[0].planRevisionID = Uuid::random(); }, false, false},
        {"a goal's task id", [](auto& r) { r.goals[0].taskID = Uuid::random(); }, false, false},
        {"the strategy's id", [](auto& r) { r.strategy.id = Uuid::random(); }, false, false},
        {"the background", [](auto& r) { r.background.assumptions = {"new"}; }, false, false},
        {"the revision's id", [](auto& r) { r.id = Uuid::random(); }, false, false},
        {"the revision's state", [](auto& r) { r.state = PlanRevisionState::active; }, false, false},
        {"the parallelism", [](auto& r) { r.maximumParallelism = 2; }, false, false},
        {"the parent", [](auto& r) { r.parentRevisionID = Uuid::random(); }, false, false},
        {"the times",
         [](auto& r) {
             r.createdAt = planTime;
             r.activatedAt = planTime;
         },
         false, false},
        {"the order of owned paths", [](auto& r) { std::swap(r.tasks[0].ownedPaths[0], r.tasks[0].ownedPaths[1]); },
         false, false},
        {"the order of dependencies",
         [](auto& r) { std::swap(r.tasks[0].dependencyIDs[0], r.tasks[0].dependencyIDs[1]); }, false, false},
        {"the order of knowledge cards",
         [](auto& r) { std::swap(r.tasks[0].knowledgeCardIDs[0], r.tasks[0].knowledgeCardIDs[1]); }, false, false},
        {"the order of evidence sources",
         [](auto& r) { std::swap(r.goals[0].evidenceSourceIDs[0], r.goals[0].evidenceSourceIDs[1]); }, false, false},
        {"an absent target spelled auto-model", [](auto& r) { r.tasks[0].modelTargetID = "auto-model"; }, false, false},
        {"the order of tasks", [](auto& r) { std::swap(r.tasks[0], r.tasks[1]); }, true, true},
        {"the order of goals", [](auto& r) { std::swap(r.goals[0], r.goals[1]); }, true, true},
        {"the order of acceptance checks",
         [](auto& r) { std::swap(r.tasks[0].acceptanceChecks[0], r.tasks[0].acceptanceChecks[1]); }, true, true},
        {"the order of success criteria",
         [](auto& r) { std::swap(r.goals[0].successCriteria[0], r.goals[0].successCriteria[1]); }, true, true},
        {"a task's title", [](auto& r) { r.tasks[0].title = "Renamed"; }, true, true},
        {"a task's risk", [](auto& r) { r.tasks[0].modelRequirement.risk = ModelRiskTier::critical; }, true, true},
        {"a pinned target", [](auto& r) { r.tasks[0].modelTargetID = "custom:x"; }, true, true},
        {"a goal's priority", [](auto& r) { r.goals[0].priority = GoalPriority::low; }, true, true},
        {"the strategy's rationale", [](auto& r) { r.strategy.rationale = "Other"; }, true, true},
        {"the version", [](auto& r) { r.version += 1; }, false, true},
        {"the task id", [](auto& r) { r.taskID = Uuid::random(); }, false, true},
        {"the prompt fingerprint", [](auto& r) { r.promptFingerprint = "p2"; }, false, true},
        {"the context fingerprint", [](auto& r) { r.contextFingerprint = "q2"; }, false, true},
        {"the knowledge fingerprint", [](auto& r) { r.knowledgeFingerprint = "k2"; }, false, true},
        {"the policy hash", [](auto& r) { r.policyHash = "h2"; }, false, true},
        {"the tool catalog fingerprint", [](auto& r) { r.toolCatalogFingerprint = "t2"; }, false, true},
        {"the sandbox fingerprint", [](auto& r) { r.sandboxFingerprint = "s2"; }, false, true},
    };
    for (const auto& invariant : invariants) {
        SCOPED_TRACE(invariant.change);
        // Each row edits a fresh copy, so edits do not add up and base stays the reference.
        auto changed = base;
        invariant.apply(changed);
        // Comparing the inequality with the flag also fails a fingerprint that moves when it
        // should not. For the version row, 3 becomes 4 in the binding text and the graph text
        // stays as it was, which gives false here and true below.
        EXPECT_EQ(changed.taskGraphFingerprint() != base.taskGraphFingerprint(), invariant.changesTaskGraph);
        EXPECT_EQ(changed.bindingFingerprint() != base.bindingFingerprint(), invariant.changesBinding);
    }
}

// Two revisions hold the same plan when their graphs, task states, parallelism and six inputs are equal, whatever
// their identity, version, parent, state and times: an approval that makes such a revision changes nothing.
TEST(PlanRevisionFingerprints, TheSamePlanIsTheSameGraphTaskStatesParallelismAndInputs) {
    // The second task exists so that rows can edit tasks[1], which shows that the comparison goes
    // beyond the first task.
    auto base = handWrittenRevision();
    base.tasks.push_back(plannedTask("T2", PlannedTaskKind::review, goalID));
    // The version row moves the binding fingerprint in the test above but must leave the plan the
    // same, so equal bindings cannot be the criterion.
    const std::vector<std::pair<const char*, std::function<void(PlanRevision&)>>> same = {
        {"the revision's id", [](auto& r) { r.id = Uuid::random(); }},
        {"a task's revision id", [](auto& r) { r.tasks[1].planRevisionID = Uuid::random(); }},
        {"the version", [](auto& r) { r.version += 1; }},
        {"the parent", [](auto& r) { r.parentRevisionID = Uuid::random(); }},
        {"the revision's state", [](auto& r) { r.state = PlanRevisionState::active; }},
        {"the times", [](auto& r) { r.activatedAt = planTime; }},
    };
    // Task state and parallelism move neither fingerprint, so holdsSamePlanAs has to compare them
    // separately. The remaining rows change the graph or one of the six inputs.
    const std::vector<std::pair<const char*, std::function<void(PlanRevision&)>>> other = {
        {"the second task's state", [](auto& r) { r.tasks[1].state = PlannedTaskState::succeeded; }},
        {"a task's objective", [](auto& r) { r.tasks[0].objective = "Other"; }},
        {"a task more", [](auto& r) { r.tasks.push_back(plannedTask("T3", PlannedTaskKind::test, goalID)); }},
        {"the parallelism", [](auto& r) { r.maximumParallelism = 2; }},
        {"the prompt fingerprint", [](auto& r) { r.promptFingerprint = "p2"; }},
        {"the context fingerprint", [](auto& r) { r.contextFingerprint = "q2"; }},
        {"the knowledge fingerprint", [](auto& r) { r.knowledgeFingerprint = "k2"; }},
        {"the policy hash", [](auto& r) { r.policyHash = "h2"; }},
        {"the tool catalog fingerprint", [](auto& r) { r.toolCatalogFingerprint = "t2"; }},
        {"the sandbox fingerprint", [](auto& r) { r.sandboxFingerprint = "s2"; }},
    };
    for (const auto& [what, change] : same) {
        auto changed = base;
        change(changed);
        // Asked from both sides, because the answer must not depend on which revision is the
        // edited one.
        EXPECT_TRUE(changed.holdsSamePlanAs(base)) << what;
        EXPECT_TRUE(base.holdsSamePlanAs(changed)) << what;
    }
    for (const auto& [what, change] : other) {
        auto changed = base;
        change(changed);
        EXPECT_FALSE(changed.holdsSamePlanAs(base)) << what;
        EXPECT_FALSE(base.holdsSamePlanAs(changed)) << what;
    }
}

}  // namespace
