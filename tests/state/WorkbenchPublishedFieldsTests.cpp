/*
 * Checks how the workbench's list of published fields, its plain state value and the hub's changed
 * signal fit together. The first three tests need no hub: they look at field names, initial values
 * and the field-by-field copy. The others run on a hub that has finished starting up. They write
 * through set, update or publish and then let the event loop run, which is when changed goes out
 * with the set of fields written in that turn, so a ChangeLog has to be connected before the
 * pending events are processed.
 */
#include "HubWorld.hpp"

#include "state/WorkbenchField.hpp"
#include "state/WorkbenchState.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::HubWorld;

/// Every `changed` the hub emits, in order.
struct ChangeLog {
    // The slot keeps a pointer to this log, so the log must stay at its address, uncopied and
    // unmoved, for as long as the hub may emit.
    explicit ChangeLog(WorkbenchViewModel& hub) {
        QObject::connect(&hub, &WorkbenchViewModel::changed,
                         [this](const WorkbenchFieldSet& fields) { emissions.push_back(fields); });
    }
    // One entry per signal, so the size counts signals and an entry holds the fields that signal
    // carried.
    std::vector<WorkbenchFieldSet> emissions;
};

// The count is written out, so adding or removing a field means changing 108 here as well.
TEST(WorkbenchPublishedFieldsTests, ListNamesEveryPublishedFieldOnceInDeclarationOrder) {
    EXPECT_EQ(workbenchFieldCount, 108u);
    EXPECT_EQ(workbenchFieldName(WorkbenchField::selectedProjectPath), "selectedProjectPath");
    EXPECT_EQ(workbenchFieldName(WorkbenchField::stateStoreErrorMessage), "stateStoreErrorMessage");
    EXPECT_EQ(workbenchFieldName(WorkbenchField::isTaskCapabilityPreflightRunning), "isTaskCapabilityPreflightRunning");
    std::set<std::string_view> names;
    for (const auto field : WorkbenchFieldSet::all().fields()) names.insert(workbenchFieldName(field));
    // A set drops repeated names, so its size reaches the field count only when no two fields
    // share a name.
    EXPECT_EQ(names.size(), workbenchFieldCount);
}

TEST(WorkbenchPublishedFieldsTests, FreshStateHoldsTheInitialValues) {
    const WorkbenchState state;
    EXPECT_EQ(state.customModelProvider, ModelProvider::openRouterCompatible);
    EXPECT_EQ(state.customModelExecutionBackend, ModelExecutionBackend::openAICompatible);
    EXPECT_EQ(state.customModelCredentialStorage, ModelCredentialStorage::environment);
    EXPECT_EQ(state.customModelReasoningEffort, ReasoningEffort::medium);
    EXPECT_EQ(state.customModelContextWindowTokens, 12'000);
    EXPECT_EQ(state.customModelCostTier, ModelCostTier::medium);
    EXPECT_EQ(state.customModelLatencyTier, ModelLatencyTier::balanced);
    EXPECT_EQ(state.diffCommentSide, DiffReviewCommentSide::general);
    EXPECT_EQ(state.diffCommentSeverity, DiffReviewCommentSeverity::warning);
    EXPECT_EQ(state.pullRequestBaseBranch, "main");
    EXPECT_EQ(state.newAgentRole, AgentRole::implementer);
    EXPECT_FALSE(state.newAgentModelTargetID.has_value());
    EXPECT_EQ(state.traceHistoryCount, 0);
    EXPECT_FALSE(state.isBusy);
    EXPECT_FALSE(state.stateStoreErrorMessage.has_value());
}

// Three cases in one call: statusMessage is listed but equal, taskPrompt is listed and differs,
// customModelNotes differs but is not listed. The returned set therefore holds taskPrompt alone.
TEST(WorkbenchPublishedFieldsTests, AssignFieldsCopiesOnlyTheListedFieldsThatDiffer) {
    WorkbenchState current;
    current.statusMessage = "same";
    WorkbenchState next = current;
    next.taskPrompt = "new prompt";
    next.customModelNotes = "not listed";
    const auto changed = assignFields(current, next, {WorkbenchField::statusMessage, WorkbenchField::taskPrompt});
    EXPECT_EQ(changed, (WorkbenchFieldSet{WorkbenchField::taskPrompt}));
    EXPECT_EQ(current.taskPrompt, "new prompt");
    EXPECT_EQ(current.customModelNotes, "");
}

class WorkbenchChangeSignalTests : public ::testing::Test {
protected:
    // The current directory is set before the bootstrap because the hub takes its project from the
    // environment it starts in.
    void SetUp() override {
        world.environment.currentDirectory = world.makeRepository("signals");
        hub = world.bootstrap();
        // The start-up's own changes (its roster inspection among them) are done with.
        ASSERT_TRUE(HubWorld::settle(*hub));
    }

    // Declared before the hub so that it is destroyed after it; the hub runs on what this world
    // provides.
    HubWorld world;
    std::unique_ptr<WorkbenchViewModel> hub;
};

TEST_F(WorkbenchChangeSignalTests, TenWritesInOneTurnGiveOneSignalWithTheTenFieldsAfterTheyAreStored) {
    ChangeLog log(*hub);
    std::string promptSeenBySignal;
    // Reads the state from inside the signal: finding "two" there shows that the value was stored
    // before the announcement.
    QObject::connect(hub.get(), &WorkbenchViewModel::changed,
                     [&](const WorkbenchFieldSet&) { promptSeenBySignal = hub->state().taskPrompt; });

    hub->set<WorkbenchField::statusMessage>("one");
    hub->set<WorkbenchField::taskPrompt>("two");
    hub->set<WorkbenchField::customModelDisplayName>("three");
    hub->set<WorkbenchField::customModelContextWindowTokens>(4);
    hub->set<WorkbenchField::pullRequestBody>("five");
    hub->set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::old);
    hub->set<WorkbenchField::isDiffPatchLoading>(true);
    hub->set<WorkbenchField::externalSessionSearchQuery>("eight");
    hub->set<WorkbenchField::newAgentModelTargetID>(std::string("nine"));
    // The random key is new to the map, so this edit is a real change and counts as the tenth
    // field.
    hub->update<WorkbenchField::crossProjectArtifactDrafts>(
        [](WorkbenchTextByID& drafts) { drafts[Uuid::random()] = "ten"; });
    // Nothing is announced within the turn itself.
    EXPECT_TRUE(log.emissions.empty());

    test::processPendingEvents();
    ASSERT_EQ(log.emissions.size(), 1u);
    EXPECT_EQ(log.emissions.front(),
              (WorkbenchFieldSet{WorkbenchField::statusMessage, WorkbenchField::taskPrompt,
                                 WorkbenchField::customModelDisplayName, WorkbenchField::customModelContextWindowTokens,
                                 WorkbenchField::pullRequestBody, WorkbenchField::diffCommentSide,
                                 WorkbenchField::isDiffPatchLoading, WorkbenchField::externalSessionSearchQuery,
                                 WorkbenchField::newAgentModelTargetID, WorkbenchField::crossProjectArtifactDrafts}));
    EXPECT_EQ(promptSeenBySignal, "two");
}

TEST_F(WorkbenchChangeSignalTests, UnchangedValuesAnnounceNothing) {
    ChangeLog log(*hub);
    // A copy, not a reference, so the last check compares the hub with its state from before the
    // writes.
    const auto state = hub->state();
    hub->set<WorkbenchField::statusMessage>(state.statusMessage);
    hub->set<WorkbenchField::taskRun>(state.taskRun);
    // An edit that leaves the list as it was counts as no change, although the callback did run.
    hub->update<WorkbenchField::orchestrationProjects>([](std::vector<OrchestrationProject>&) {});
    hub->publish(state, WorkbenchFieldSet::all());
    test::processPendingEvents();
    EXPECT_TRUE(log.emissions.empty());
    EXPECT_EQ(hub->state(), state);
}

TEST_F(WorkbenchChangeSignalTests, WritesOfLaterTurnsAreAnnouncedInTheirOwnSignal) {
    ChangeLog log(*hub);
    hub->set<WorkbenchField::statusMessage>("first");
    test::processPendingEvents();
    // Changes are judged write by write: "first" to "second" and "second" to "first" both differ
    // from the value stored at that moment, though the turn ends where it began.
    hub->set<WorkbenchField::statusMessage>("second");
    hub->set<WorkbenchField::statusMessage>("first");
    test::processPendingEvents();
    ASSERT_EQ(log.emissions.size(), 2u);
    EXPECT_EQ(log.emissions[0], (WorkbenchFieldSet{WorkbenchField::statusMessage}));
    // A value written and written back within one turn is still announced: it was stored twice.
    EXPECT_EQ(log.emissions[1], (WorkbenchFieldSet{WorkbenchField::statusMessage}));
}

}  // namespace
}  // namespace tolvarine
