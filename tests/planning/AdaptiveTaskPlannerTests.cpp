/*
 * Checks what AdaptiveTaskPlanner turns a task, a prompt, a context pack and a knowledge snapshot
 * into: one plan revision holding a goal, a graph of planned tasks and the fingerprints of the
 * inputs. The helpers build a task, evidence and snapshot with random ids, and PlannerRun passes
 * them to the planner under a fixed clock and one shared sandbox. Expectations are therefore
 * derived from the same objects that were passed in, not from literals. Several graphs also go
 * through PlanValidator, which must find no issues. The last test feeds the planner's own graph
 * back as supplied tasks, first intact and then broken in one way at a time.
 */
#include "FixedClock.hpp"
#include "PlanFixtures.hpp"

#include "context/PromptPrivacy.hpp"
#include "planning/AdaptiveTaskPlanner.hpp"
#include "planning/PlanValidator.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Tasks, the knowledge namespace and the sandbox all take this root. The partition test spells
// absolute paths against it by hand, so a change here means changing those literals too.
const std::string projectRoot = "/home/u/app";

// The default title carries blanks at both ends on purpose: the goal's statement is expected
// without them.
TaskRun plannedFor(TaskType type, std::string title = "  Fix the upload retry  ") {
    return TaskRun{Uuid::random(), std::move(title), projectRoot, type, TaskRunState::context, {}, planTime, planTime};
}

/// Evidence found at `path`: in its source location when `located`, else only as its source's path.
ContextEvidence evidenceAt(std::string path, bool located = true) {
    ContextEvidence evidence;
    evidence.id = Uuid::random();
    evidence.title = path;
    evidence.source = CapabilitySource{"retrieval", std::nullopt, std::nullopt, planTime, TrustTier::currentFileFact};
    if (located) {
        // The title took its own copy of the path above and just one of the two branches runs, so
        // either may move it.
        evidence.sourceLocation = RAGSourceLocation::make(std::move(path), 1, 10, std::string(64, '0'));
    } else {
        evidence.source.path = std::move(path);
    }
    return evidence;
}

// The status defaults to complete because any other value adds an unknown to the plan. No manifest
// is set, so the planner has to derive the context fingerprint from the evidence itself.
ContextPack packOf(std::vector<ContextEvidence> evidence, RAGRetrievalStatus status = RAGRetrievalStatus::complete) {
    ContextPack pack;
    pack.id = Uuid::random();
    pack.evidence = std::move(evidence);
    pack.retrievalStatus = status;
    return pack;
}

// The ids are stored in the order given, unsorted, which lets a test see whether the planner sorts
// them.
KnowledgeSnapshot knowledgeWith(std::vector<Uuid> sources, std::vector<Uuid> cards) {
    KnowledgeSnapshot snapshot;
    snapshot.id = Uuid::random();
    snapshot.projectNamespace = KnowledgeNamespace::forProjectRoot(projectRoot);
    snapshot.sourceIDs = std::move(sources);
    snapshot.approvedCardIDs = std::move(cards);
    snapshot.sourceFingerprint = std::string(64, '1');
    return snapshot;
}

// Must stay below projectRoot: objects at namespace scope are initialised in the order of their
// definition within a source file, and this one reads that string.
const SandboxProfile plannerSandbox = SandboxProfile::make(SandboxMode::workspaceWrite, projectRoot, {}, false, "hash");

// Holds the inputs that stay the same through a test, so that two proposals of one run differ just
// by the arguments passed. The ids in the snapshot are random, so expectations must read them from
// `knowledge`.
struct PlannerRun {
    FixedClock clock{planTime};
    KnowledgeSnapshot knowledge = knowledgeWith({Uuid::random()}, {Uuid::random(), Uuid::random()});

    // With the defaults the plan has no evidence, no parent and no supplied tasks. The default
    // pack is a temporary that lives until the call's full expression ends, which is enough
    // because the revision comes back by value.
    PlanRevision propose(const TaskRun& task, const ContextPack& pack = packOf({}),
                         const PlanRevision* parent = nullptr,
                         const std::optional<std::vector<PlannedTask>>& plannerTasks = std::nullopt) const {
        // The planner gets a pointer to the clock member. As a temporary it is gone before the
        // clock can be.
        return AdaptiveTaskPlanner(&clock).propose(task, "the prompt", pack, knowledge, "policy-hash", plannerSandbox,
                                                   parent, plannerTasks);
    }
};

// Keeps the revision's task order, so comparing the result checks the sequence as well as which
// kinds are present.
std::vector<PlannedTaskKind> plannedKinds(const PlanRevision& revision) {
    std::vector<PlannedTaskKind> kinds;
    for (const auto& task : revision.tasks) kinds.push_back(task.kind);
    return kinds;
}

// A question yields the smallest graph, one goal and one task, which makes it the place to check
// the revision's fields one by one.
TEST(AdaptiveTaskPlanner, AQuestionGetsOneGoalAndOneDiscoveryTaskBoundToItsInputs) {
    PlannerRun run;
    const auto task = plannedFor(TaskType::question);
    const auto first = evidenceAt("Sources/a.swift");
    const auto second = evidenceAt("docs/b.md");
    const auto revision = run.propose(task, packOf({first, second}));

    EXPECT_EQ(revision.taskID, task.id);
    EXPECT_EQ(revision.version, 1);
    EXPECT_EQ(revision.parentRevisionID, std::nullopt);
    EXPECT_EQ(revision.state, PlanRevisionState::proposed);
    EXPECT_EQ(revision.maximumParallelism, 4);
    EXPECT_EQ(revision.createdAt, planTime);
    EXPECT_EQ(revision.activatedAt, std::nullopt);
    EXPECT_EQ(revision.promptFingerprint, PromptPrivacy::fingerprint("the prompt"));
    // Without a manifest the fingerprint covers the evidence ids joined by a newline in pack
    // order. The ids are random, so a planner that sorted them first would fail here in about half
    // of the runs.
    EXPECT_EQ(revision.contextFingerprint, PromptPrivacy::fingerprint(first.id.text() + "\n" + second.id.text()));
    EXPECT_EQ(revision.knowledgeFingerprint, run.knowledge.fingerprint());
    EXPECT_EQ(revision.policyHash, "policy-hash");
    // The text that stands in when no manifest names a tool catalog; the test with a manifest sees
    // that one's fingerprint instead.
    EXPECT_EQ(revision.toolCatalogFingerprint, "unavailable");
    EXPECT_EQ(revision.sandboxFingerprint, plannerSandbox.fingerprint());

    ASSERT_EQ(revision.goals.size(), 1U);
    const auto& goal = revision.goals.front();
    EXPECT_EQ(goal.taskID, task.id);
    // The helper's title "  Fix the upload retry  " with the blanks at its ends removed.
    EXPECT_EQ(goal.statement, "Fix the upload retry");
    EXPECT_EQ(goal.successCriteria,
              std::vector<std::string>{"Answer is grounded in current evidence and identifies uncertainty."});
    EXPECT_EQ(goal.priority, GoalPriority::high);
    EXPECT_EQ(goal.evidenceSourceIDs, run.knowledge.sourceIDs);
    EXPECT_EQ(revision.background.factSourceIDs, run.knowledge.sourceIDs);
    EXPECT_TRUE(revision.background.unknowns.empty());
    EXPECT_EQ(revision.background.constraints,
              (std::vector<std::string>{"Preserve unrelated user changes.",
                                        "Do not persist raw prompts, context, memory, tool I/O, or model output."}));
    EXPECT_EQ(revision.strategy.preferredApproach,
              "Risk-and-quality-first goal-driven execution with deterministic gates.");

    ASSERT_EQ(revision.tasks.size(), 1U);
    const auto& discovery = revision.tasks.front();
    EXPECT_EQ(discovery.planRevisionID, revision.id);
    EXPECT_EQ(discovery.title, "Ground goal and evidence");
    EXPECT_EQ(discovery.kind, PlannedTaskKind::discovery);
    EXPECT_EQ(discovery.owner, AgentRole::chief);
    EXPECT_EQ(discovery.state, PlannedTaskState::queued);
    EXPECT_TRUE(discovery.dependencyIDs.empty());
    EXPECT_TRUE(discovery.ownedPaths.empty());
    EXPECT_EQ(discovery.goalIDs, std::vector{goal.id});
    // The task lists the approved cards sorted, while the snapshot keeps its two random ids in the
    // order they were made. The lambda sorts a copy, so the snapshot stays as it was.
    EXPECT_EQ(discovery.knowledgeCardIDs, [&] {
        auto cards = run.knowledge.approvedCardIDs;
        std::ranges::sort(cards);
        return cards;
    }());
    // The sandbox mode follows plannerSandbox, workspaceWrite, even though the tool policy asks
    // for reading context alone. The two are set independently, and a supplied task with another
    // sandbox mode is refused further down.
    EXPECT_EQ(discovery.modelRequirement,
              ModelRequirement::make({.role = AgentRole::chief,
                                      .minimumReasoning = ReasoningEffort::medium,
                                      .requiredToolPolicy = ModelToolPolicy::readOnlyContext,
                                      .requiredSandboxMode = SandboxMode::workspaceWrite,
                                      .minimumContextTokens = 4000,
                                      .maximumCostTier = ModelCostTier::high,
                                      .maximumLatencyTier = ModelLatencyTier::slow,
                                      .networkAllowed = true,
                                      .risk = ModelRiskTier::medium}));
    EXPECT_TRUE(PlanValidator().issues(revision).empty());
}

// Runs the task types through one planner and compares the kinds in order, the goal's priority and
// the dependency edges. Ids are random per proposal, so edges are looked up by kind.
TEST(AdaptiveTaskPlanner, EachTaskTypeGetsItsGraphInOrderWithItsDependencies) {
    using K = PlannedTaskKind;
    struct Case {
        TaskType type;
        std::vector<K> kinds;
        GoalPriority priority;
    };
    // Implementation and release, the two types that end in an integration task, are also the two
    // with a critical goal.
    const Case cases[] = {
        {TaskType::question, {K::discovery}, GoalPriority::high},
        {TaskType::planning, {K::discovery, K::contract}, GoalPriority::high},
        {TaskType::implementation,
         {K::discovery, K::contract, K::implementation, K::test, K::documentation, K::integration},
         GoalPriority::critical},
        {TaskType::review, {K::discovery, K::contract, K::review}, GoalPriority::high},
        {TaskType::release,
         {K::discovery, K::contract, K::test, K::documentation, K::integration},
         GoalPriority::critical},
        {TaskType::documentation, {K::discovery, K::contract, K::documentation}, GoalPriority::high},
    };
    PlannerRun run;
    for (const auto& c : cases) {
        SCOPED_TRACE(enumString(c.type));
        const auto revision = run.propose(plannedFor(c.type));
        EXPECT_EQ(plannedKinds(revision), c.kinds);
        EXPECT_EQ(revision.goals.front().priority, c.priority);
        EXPECT_TRUE(PlanValidator().issues(revision).empty());
        const auto& tasks = revision.tasks;
        // Both lookups dereference the search result without testing it, so they may be asked just
        // for a kind the graph has. The conditions below guard each use, and a new case has to
        // respect that.
        const auto idOf = [&](K kind) { return std::ranges::find(tasks, kind, &PlannedTask::kind)->id; };
        const auto dependenciesOf = [&](K kind) {
            return std::ranges::find(tasks, kind, &PlannedTask::kind)->dependencyIDs;
        };
        // A question has discovery alone; looking up its contract would read past the end of the
        // tasks.
        if (tasks.size() > 1) {
            EXPECT_EQ(dependenciesOf(K::contract), std::vector{idOf(K::discovery)});
        }
        const bool implementation = c.type == TaskType::implementation;
        // Test, review and documentation hang on the implementation task where there is one, else
        // on the contract. For a question the value is a default id that goes unused, since its
        // graph has none of those three kinds.
        const auto upstream = implementation ? idOf(K::implementation) : tasks.size() > 1 ? idOf(K::contract) : Uuid();
        if (implementation) {
            EXPECT_EQ(dependenciesOf(K::implementation), std::vector{idOf(K::contract)});
        }
        // The three are siblings: in an implementation both test and documentation wait for the
        // implementation, not for one another.
        for (const auto kind : {K::test, K::review, K::documentation}) {
            if (std::ranges::find(c.kinds, kind) != c.kinds.end()) {
                EXPECT_EQ(dependenciesOf(kind), std::vector{upstream});
            }
        }
        // Integration names just test and documentation and reaches the earlier tasks through
        // them. Dependencies are kept sorted by id, and with random ids either may come first, so
        // the expected pair is sorted too.
        if (std::ranges::find(c.kinds, K::integration) != c.kinds.end()) {
            auto expected = std::vector{idOf(K::test), idOf(K::documentation)};
            std::ranges::sort(expected);
            EXPECT_EQ(dependenciesOf(K::integration), expected);
        }
    }
    // Index 2 follows from the graph checked above: discovery, contract, review.
    const auto review = run.propose(plannedFor(TaskType::review)).tasks[2];
    EXPECT_EQ(review.title, "Test and review evidence");
    EXPECT_EQ(review.owner, AgentRole::reviewer);
    EXPECT_TRUE(review.ownedPaths.empty());
}

// The indexes rely on the implementation graph's order: 2 is implementation, 3 is test and 4 is
// documentation.
TEST(AdaptiveTaskPlanner, PathsDecideWhatTheWritingTasksOwnAndProduce) {
    PlannerRun run;
    // With no evidence the writing tasks fall back to whole directories. Implementation and
    // documentation then promise no artifacts, because no concrete file is known.
    const auto bare = run.propose(plannedFor(TaskType::implementation)).tasks;
    EXPECT_EQ(bare[2].ownedPaths, std::vector<std::string>{"Sources/"});
    EXPECT_TRUE(bare[2].expectedArtifacts.empty());
    EXPECT_EQ(bare[3].ownedPaths, std::vector<std::string>{"Tests/"});
    EXPECT_EQ(bare[4].ownedPaths, std::vector<std::string>{"docs/"});
    EXPECT_TRUE(bare[4].expectedArtifacts.empty());

    // The evidence is mixed and names src/b.ts twice. Sources keep the order of first appearance
    // without the repeat, so b comes before a. PROJECT_CONTEXT.md lies outside docs/ but still
    // goes to the documentation task.
    const auto pack = packOf({evidenceAt("src/b.ts"), evidenceAt("src/a.ts"), evidenceAt("tests/a.test.ts"),
                              evidenceAt("PROJECT_CONTEXT.md"), evidenceAt("src/b.ts")});
    const auto tasks = run.propose(plannedFor(TaskType::implementation), pack).tasks;
    EXPECT_EQ(tasks[2].ownedPaths, (std::vector<std::string>{"src/b.ts", "src/a.ts"}));
    EXPECT_EQ(tasks[2].expectedArtifacts, (std::vector<std::string>{"src/b.ts", "src/a.ts"}));
    EXPECT_EQ(tasks[3].ownedPaths, std::vector<std::string>{"tests/a.test.ts"});
    EXPECT_EQ(tasks[4].ownedPaths, std::vector<std::string>{"PROJECT_CONTEXT.md"});
    EXPECT_EQ(tasks[4].expectedArtifacts, std::vector<std::string>{"PROJECT_CONTEXT.md"});

    // A release's test task owns nothing whatever the evidence holds.
    EXPECT_TRUE(run.propose(plannedFor(TaskType::release), pack).tasks[2].ownedPaths.empty());
}

// Calls the partitioning directly, so that paths can be checked without the directory defaults a
// plan would fill in.
TEST(AdaptiveTaskPlanner, OnlyPathsInsideTheProjectByWholeComponentsArePartitioned) {
    // The doubled slash and the trailing one are cleaned away, giving src/doubled.ts.
    // /home/u/appsrc shares the root's letters but not its last component, so it is outside.
    // src/../../escape.ts climbs from the root to /home/u/escape.ts and is dropped, as is the path
    // through app2. The root itself leaves no relative path. lib/other.ts is inside but fits none
    // of the three groups, and the last entry repeats the first once both are relative.
    const auto pack = packOf({
        evidenceAt("/home/u/app/src/inside.ts", false),
        evidenceAt("/home/u/app//src/doubled.ts/", false),
        evidenceAt("/home/u/appsrc/sibling.ts", false),
        evidenceAt("/etc/src/elsewhere.ts", false),
        evidenceAt("src/../../escape.ts"),
        evidenceAt("/home/u/app/../app2/src/climb.ts", false),
        evidenceAt("/home/u/app", false),
        evidenceAt("Tests/t.swift"),
        evidenceAt("docs/guide.md"),
        evidenceAt("lib/other.ts"),
        evidenceAt("src/inside.ts"),
    });
    // Made as located, so its source holds no path; without the location nothing is left to
    // partition, and the entry must be passed over.
    auto noPath = evidenceAt("ignored");
    noPath.sourceLocation.reset();
    // Carries two different paths. The source location wins: app/located.ts appears in the result
    // and src/unused.ts does not.
    auto located = evidenceAt("app/located.ts");
    located.source.path = "/home/u/app/src/unused.ts";
    auto withBoth = pack;
    withBoth.evidence.push_back(noPath);
    withBoth.evidence.push_back(located);

    // The root is cleaned like the paths: /home/u/./app/ must match evidence below /home/u/app.
    const auto partition = AdaptiveTaskPlanner::partitionedPaths(withBoth, "/home/u/./app/");
    EXPECT_EQ(partition.sources, (std::vector<std::string>{"src/inside.ts", "src/doubled.ts", "app/located.ts"}));
    EXPECT_EQ(partition.tests, std::vector<std::string>{"Tests/t.swift"});
    EXPECT_EQ(partition.docs, std::vector<std::string>{"docs/guide.md"});

    // Everything lies below the file system's root.
    EXPECT_EQ(AdaptiveTaskPlanner::partitionedPaths(packOf({evidenceAt("/src/x.ts", false)}), "/").sources,
              std::vector<std::string>{"src/x.ts"});
}

// Goes through the whole enum, so a status added later is expected to raise the unknown too unless
// this test is changed.
TEST(AdaptiveTaskPlanner, AnIncompleteRetrievalIsAnUnknown) {
    PlannerRun run;
    for (const auto status : allCases<RAGRetrievalStatus>()) {
        SCOPED_TRACE(enumString(status));
        const auto unknowns = run.propose(plannedFor(TaskType::question), packOf({}, status)).background.unknowns;
        if (status == RAGRetrievalStatus::complete) {
            EXPECT_TRUE(unknowns.empty());
        } else {
            EXPECT_EQ(unknowns, std::vector<std::string>{
                                    "Context retrieval is not complete and requires review before implementation."});
        }
    }
}

// Version 3 is set by hand so that the expected 4 can come only from the parent's number plus one,
// not from a default.
TEST(AdaptiveTaskPlanner, AParentAndAManifestBindTheRevision) {
    PlannerRun run;
    auto parent = chainRevision(Uuid::random(), 1);
    parent.version = 3;
    const auto evidence = evidenceAt("src/a.ts");
    auto pack = packOf({evidence});
    // With a manifest in the pack, both the context fingerprint and the tool catalog fingerprint
    // are taken from it, in place of the hash over evidence ids and the word "unavailable".
    pack.manifest = ContextManifest::forCollectedEvidence(Uuid::random(), ContextBudgetPlan{}, pack.evidence, "query",
                                                          "index", "policy", "tools-fp", "sandbox-fp", planTime);
    const auto revision = run.propose(plannedFor(TaskType::planning), pack, &parent);
    EXPECT_EQ(revision.version, 4);
    EXPECT_EQ(revision.parentRevisionID, parent.id);
    EXPECT_EQ(revision.contextFingerprint, pack.manifest->contextFingerprint());
    EXPECT_EQ(revision.toolCatalogFingerprint, "tools-fp");

    // An empty pack without a manifest gives the fingerprint of the empty text.
    EXPECT_EQ(run.propose(plannedFor(TaskType::question)).contextFingerprint, PromptPrivacy::fingerprint(""));
}

// Supplied tasks are taken all or none. A refused list is not repaired: the planner falls back to
// the graph it would have built without it.
TEST(AdaptiveTaskPlanner, SuppliedTasksAreAdoptedWholeOnlyWhenTheyPassEveryCheck) {
    PlannerRun run;
    const auto task = plannedFor(TaskType::implementation);
    const auto base = run.propose(task);
    // The planner's own graph, as another planner would supply it, with the goals left for it to fill.
    auto supplied = base.tasks;
    // Adoption has to fill in the goal, because the new revision makes a goal with an id the
    // supplier could not know. The tasks also still name the base revision and must be bound to
    // the adopted one.
    for (auto& plannedTask : supplied) plannedTask.goalIDs.clear();
    // Reversing shows that adoption keeps the supplier's order. From here on the front is
    // integration, index 1 is documentation and the back is discovery, which the broken variants
    // below depend on.
    std::ranges::reverse(supplied);

    const auto adopted = run.propose(task, packOf({}), nullptr, supplied);
    ASSERT_EQ(adopted.tasks.size(), supplied.size());
    for (std::size_t i = 0; i < supplied.size(); ++i) {
        EXPECT_EQ(adopted.tasks[i].id, supplied[i].id);
        EXPECT_EQ(adopted.tasks[i].planRevisionID, adopted.id);
        EXPECT_EQ(adopted.tasks[i].goalIDs, std::vector{adopted.goals.front().id});
    }

    // Ids tell the two outcomes apart where kinds could not: the planner's own tasks have fresh
    // ids, so a single id from the supplied list means something was adopted.
    const auto isOwnGraph = [&](const PlanRevision& revision) {
        return std::ranges::none_of(revision.tasks, [&](const PlannedTask& planned) {
            return std::ranges::find(supplied, planned.id, &PlannedTask::id) != supplied.end();
        });
    };
    // Six tasks from the graph and 59 added reviews make 65.
    auto tooMany = supplied;
    while (tooMany.size() < 65) tooMany.push_back(plannedTask("Extra", PlannedTaskKind::review, Uuid::random()));
    auto wrongOwner = supplied;
    // Index 0 is the integration task. Its model requirement keeps the old role, so owner and role
    // now disagree.
    wrongOwner[0].owner = AgentRole::specialist;
    auto wrongSandbox = supplied;
    wrongSandbox[1].modelRequirement.requiredSandboxMode = SandboxMode::readOnly;
    auto noIntegration = supplied;
    // No other task depends on integration, so removing it leaves no dangling dependency; the
    // missing kind is what gets the list refused.
    std::erase_if(noIntegration, [](const PlannedTask& t) { return t.kind == PlannedTaskKind::integration; });
    auto cyclic = supplied;
    // Discovery now waits for integration, which itself waits for discovery by way of test,
    // implementation and contract.
    cyclic.back().dependencyIDs = {cyclic.front().id};
    const std::vector<std::pair<const char*, std::vector<PlannedTask>>> refused = {
        {"empty", {}},
        {"65 tasks", tooMany},
        {"an owner that is not the role", wrongOwner},
        {"another sandbox", wrongSandbox},
        {"no integration task", noIntegration},
        {"a cycle", cyclic},
    };
    // Both checks are needed: the ids show that nothing was adopted, and the kinds show that the
    // full graph of six took its place.
    for (const auto& [name, tasks] : refused) {
        SCOPED_TRACE(name);
        const auto revision = run.propose(task, packOf({}), nullptr, tasks);
        EXPECT_TRUE(isOwnGraph(revision));
        EXPECT_EQ(plannedKinds(revision), plannedKinds(base));
    }
}

}  // namespace
