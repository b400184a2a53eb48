// The whole-state save on a real project store: what it writes and in which order, the records it leaves
// out, one batch in which a failing record fails alone, the kinds it must not write over because they could
// not be read, and the trace count it reads back.
#include "StoredProject.hpp"

#include "state/AgentSessionController.hpp"
#include "state/WorkbenchRestore.hpp"
#include "state/WorkbenchTasks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tolvarine {
namespace {

using test::fixtureTime;
using test::HubWorld;
using test::recordOf;
using test::StoredProjectWorld;
using F = WorkbenchField;

/// The store calls of one whole-state save.
std::vector<std::string> savedBy(StoredProjectWorld& world, WorkbenchViewModel& hub) {
    world.calls->forget();
    hub.saveCurrentState();
    hub.storeWriter()->flush();
    HubWorld::settle(hub);
    return world.calls->made();
}

std::vector<std::string> only(const std::vector<std::string>& operations, const std::string& operation) {
    std::vector<std::string> kept;
    std::copy_if(operations.begin(), operations.end(), std::back_inserter(kept),
                 [&](const std::string& made) { return made == operation; });
    return kept;
}

TEST(WorkbenchSaveTests, EveryKindIsWrittenInItsOrderInOneBatchAndARelaunchRestoresIt) {
    StoredProjectWorld world;
    test::seedEveryKind(*world.openStore(), world.project);
    auto hub = world.start();

    const std::vector<std::string> expected{
        "saveBatch",
        "saveTaskRun",
        "saveContextPack",
        "saveVerificationReport",
        "saveSyncRecord",
        "saveUserModelEndpoint",
        "saveRoleModelBinding",
        "saveProjectModelSettings",
        "saveDiffReviewReport",
        "saveDiffReviewComment",
        "saveExecutionRun",
        "saveRunEvaluation",
        "saveRegressionCase",
        "savePullRequestRecord",
        "saveRemoteReviewComment",
        "savePromptAssembly",
        "saveHarnessExecutionReport",
        "saveProjectChiefBrief",
        "saveChiefDecisionLedger",
        "saveCodexAppServerTranscript",
        "saveClaudeCodeSessionTranscript",
        "saveManagedWorktree",
        "saveCombinedDiffReviewReport",
        "saveExternalAgentSession",
        "saveSupervisorSnapshot",
        "saveOrchestrationProject",
        "saveCrossProjectOrchestrationPlan",
        "saveKnowledgeSource",
        "saveKnowledgeCard",
        "saveKnowledgeLink",
        "saveKnowledgeSnapshot",
        // The history's revision, then the current one, which is the same revision.
        "savePlanRevision",
        "savePlanRevision",
        // The restored check result and update proposal, then the checks the routes' refresh ran on the
        // plan it found drifted, and the update they proposed.
        "saveTaskCheckResult",
        "saveTaskCheckResult",
        "saveTaskCheckResult",
        "saveTaskCheckResult",
        "saveTaskCheckResult",
        "saveTaskCheckResult",
        "saveTaskCheckResult",
        "saveTaskCheckResult",
        "saveTaskCheckResult",
        "saveTaskCheckpoint",
        "saveTaskUpdateProposal",
        "saveTaskUpdateProposal",
        // One selection per planned task, made again by the routes' refresh after the restore.
        "saveModelSelectionRecord",
        "saveModelSelectionRecord",
        "countEvalTraces",
    };
    // The revision is not active (the refresh made it stale), so there is no coding plan to write.
    ASSERT_FALSE(hub->state().multiAgentPlan.has_value());
    EXPECT_EQ(savedBy(world, *hub), expected);
    EXPECT_EQ(hub->state().traceHistoryCount, 2);
    const auto saved = hub->state();

    hub.reset();
    world.calls->forget();
    auto relaunched = world.start();
    const auto& state = relaunched->state();
    EXPECT_TRUE(relaunched->unloadedFields().empty());
    // Every record comes back as it was saved: nothing is still running, so no rule changes anything.
    for (const auto field : WorkbenchRestore::restoredFields().fields()) {
        SCOPED_TRACE(std::string(workbenchFieldName(field)));
        if (field == F::planReconciliation || field == F::agentWorkItems) continue;
        // The store keeps the selection that the routes' refresh replaced: the revision has three now.
        if (field == F::modelSelectionRecords) continue;
        // Saved in one second, they come back newest write first.
        if (field == F::taskCheckResults || field == F::taskUpdateProposals) continue;
        // The stored forms of the live transcripts keep no entries and only the fingerprint of the error.
        if (field == F::appServerTranscript || field == F::claudeCodeTranscript ||
            field == F::externalAgentSessionArchive || field == F::externalAgentSessions)
            continue;
        EXPECT_TRUE(test::sameField(state, saved, field));
    }
    const auto ids = [](const auto& records) {
        std::set<Uuid> kept;
        for (const auto& record : records) kept.insert(record.id);
        return kept;
    };
    EXPECT_EQ(ids(state.taskCheckResults), ids(saved.taskCheckResults));
    EXPECT_EQ(ids(state.taskUpdateProposals), ids(saved.taskUpdateProposals));
    EXPECT_EQ(state.appServerTranscript->status, CodexAppServerTranscriptStatus::failed);
    EXPECT_EQ(state.externalAgentSessions.size(), saved.externalAgentSessions.size());
    // Only the revision and the supervisor snapshot, which every restore saves, were written again.
    std::vector<std::string> saves;
    for (const auto& call : world.calls->made()) {
        if (call.starts_with("save")) saves.push_back(call);
    }
    EXPECT_EQ(saves, (std::vector<std::string>{"saveBatch", "savePlanRevision", "saveSupervisorSnapshot"}));
}

TEST(WorkbenchSaveTests, AStateWithoutRecordsWritesTheTaskItsPackReportAndLimitsAndRebuildsTheSnapshot) {
    StoredProjectWorld world;
    auto hub = world.start();
    hub->set<F::syncRecords>({});
    hub->set<F::orchestrationProjects>({});
    EXPECT_FALSE(hub->state().supervisorSnapshot.has_value());

    EXPECT_EQ(savedBy(world, *hub),
              (std::vector<std::string>{"saveBatch", "saveTaskRun", "saveContextPack", "saveVerificationReport",
                                        "saveProjectModelSettings", "saveSupervisorSnapshot", "countEvalTraces"}));
    ASSERT_TRUE(hub->state().supervisorSnapshot.has_value());
    EXPECT_EQ(hub->state().supervisorSnapshot->taskID, hub->state().taskRun.id);
    EXPECT_EQ(world.openStore()->fetchSupervisorSnapshots(), std::vector{*hub->state().supervisorSnapshot});
}

TEST(WorkbenchSaveTests, ProposedRevisionsAndWhatPointsOnlyAtThemAreNotWrittenNorAnEvaluationWithoutItsRun) {
    struct Case {
        std::string name;
        /// The states of the revision in the history (none: not in it) and of the current one.
        std::optional<PlanRevisionState> inHistory;
        std::optional<PlanRevisionState> current;
        /// Plan revisions and records pointing at them written.
        std::size_t revisionSaves;
        bool childrenWritten;
    };
    using enum PlanRevisionState;
    const std::vector<Case> cases{
        {"a proposed current revision", std::nullopt, proposed, 0, false},
        {"a proposed current revision that is active in the history", active, proposed, 1, true},
        {"a stale current revision", std::nullopt, stale, 1, true},
        {"an active revision in the history and current", active, active, 2, true},
        {"a proposed revision in the history only", proposed, std::nullopt, 0, false},
    };
    StoredProjectWorld world;
    auto hub = world.start();
    const auto taskID = hub->state().taskRun.id;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto revision = test::storedRevision(taskID, 1, proposed, {PlannedTaskState::queued});
        auto result = recordOf<TaskCheckResult>(taskID);
        auto checkpoint = test::storedCheckpoint(revision, revision.tasks[0], PlannedTaskState::queued);
        auto proposal = recordOf<TaskUpdateProposal>(taskID);
        auto selection = recordOf<ModelSelectionRecord>(taskID);
        result.planRevisionID = proposal.baseRevisionID = selection.planRevisionID = revision.id;
        // Records that point at no revision at all are never written.
        auto stray = recordOf<TaskCheckResult>(taskID);
        stray.planRevisionID = Uuid::random();

        std::vector<PlanRevision> history;
        if (testCase.inHistory) {
            history.push_back(revision);
            history.back().state = *testCase.inHistory;
        }
        std::optional<PlanRevision> current;
        if (testCase.current) {
            current = revision;
            current->state = *testCase.current;
        }
        hub->set<F::goalPlanHistory>(history);
        hub->set<F::goalPlanRevision>(current);
        hub->set<F::taskCheckResults>({stray, result});
        hub->set<F::taskCheckpoints>({checkpoint});
        hub->set<F::taskUpdateProposals>({proposal});
        hub->set<F::modelSelectionRecords>({selection});
        hub->set<F::executionRun>(std::nullopt);
        hub->set<F::runEvaluation>(test::makeEvaluation(Uuid::random()));

        const auto made = savedBy(world, *hub);
        EXPECT_EQ(only(made, "savePlanRevision").size(), testCase.revisionSaves);
        const std::size_t children = testCase.childrenWritten ? 1 : 0;
        EXPECT_EQ(only(made, "saveTaskCheckResult").size(), children);
        EXPECT_EQ(only(made, "saveTaskCheckpoint").size(), children);
        EXPECT_EQ(only(made, "saveTaskUpdateProposal").size(), children);
        EXPECT_EQ(only(made, "saveModelSelectionRecord").size(), children);
        EXPECT_TRUE(only(made, "saveRunEvaluation").empty());
    }
    // With its run, the evaluation is written.
    hub->set<F::executionRun>(test::makeRun(TraceStatus::succeeded, fixtureTime, fixtureTime));
    EXPECT_EQ(only(savedBy(world, *hub), "saveRunEvaluation").size(), 1u);
}

/// The payload of every row of the tables, keyed by table and id.
std::map<std::string, std::string> storedRows(const std::filesystem::path& database,
                                              const std::vector<std::string>& tables) {
    const test::RawDatabase raw(database);
    std::map<std::string, std::string> rows;
    for (const auto& table : tables) {
        for (const auto& row : raw.rows("SELECT id, payload FROM " + table + ";")) {
            rows[table + "/" + row.at(0).value_or("")] = row.at(1).value_or("");
        }
    }
    return rows;
}

TEST(WorkbenchSaveTests, TheKthSaveOfTheBatchFailingLeavesOnlyThatRecordAsItWasStored) {
    const std::map<std::string, std::string> tableOf{
        {"saveTaskRun", "task_runs"},
        {"saveContextPack", "context_packs"},
        {"saveVerificationReport", "verification_reports"},
        {"saveSyncRecord", "sync_records"},
        {"saveProjectModelSettings", "project_model_settings"},
        {"saveSupervisorSnapshot", "supervisor_snapshots"},
        {"saveOrchestrationProject", "orchestration_projects"},
        {"saveKnowledgeCard", "knowledge_cards"},
    };
    std::vector<std::string> tables;
    for (const auto& [operation, table] : tableOf) tables.push_back(table);

    StoredProjectWorld world;
    auto hub = world.start();
    KnowledgeCard first;
    first.id = Uuid::random();
    KnowledgeCard second;
    second.id = Uuid::random();
    // Saved once whole, so that every row exists before the failing saves.
    hub->set<F::knowledgeCards>({first, second});
    const auto operations = savedBy(world, *hub);
    std::vector<std::string> recordSaves;
    std::copy_if(
        operations.begin(), operations.end(), std::back_inserter(recordSaves),
        [](const std::string& operation) { return operation.starts_with("save") && operation != "saveBatch"; });
    ASSERT_EQ(recordSaves.size(), 9u);

    for (std::size_t k = 1; k <= recordSaves.size(); ++k) {
        const auto& failing = recordSaves[k - 1];
        SCOPED_TRACE("save " + std::to_string(k) + ", " + failing);
        // Every record differs from its stored row.
        world.clock->advance(std::chrono::seconds(1));
        const auto round = "round " + std::to_string(k);
        hub->update<F::taskRun>([&](TaskRun& task) { task.title = round; });
        hub->update<F::contextPack>([&](ContextPack& pack) { pack.tokenBudget = static_cast<std::int64_t>(k); });
        hub->update<F::verificationReport>([&](VerificationReport& report) { report.docsStatus = round; });
        hub->update<F::syncRecords>([&](std::vector<SyncRecord>& records) { records[0].notes = round; });
        hub->update<F::projectModelSettings>(
            [&](ProjectModelSettings& settings) { settings.maximumConversationTurns = static_cast<std::int64_t>(k); });
        hub->update<F::orchestrationProjects>(
            [&](std::vector<OrchestrationProject>& projects) { projects[0].message = round; });
        hub->update<F::knowledgeCards>([&](std::vector<KnowledgeCard>& cards) {
            for (auto& card : cards) card.title = round;
        });
        const auto before = storedRows(world.databasePath(), tables);

        const auto status = hub->state().statusMessage;
        world.calls->failSaveNumber(k);
        savedBy(world, *hub);
        world.calls->succeed();
        EXPECT_EQ(hub->state().statusMessage, status);

        const auto after = storedRows(world.databasePath(), tables);
        ASSERT_EQ(after.size(), before.size());
        std::vector<std::string> unchanged;
        for (const auto& [key, payload] : after) {
            if (before.at(key) == payload) unchanged.push_back(key);
        }
        ASSERT_EQ(unchanged.size(), 1u);
        EXPECT_TRUE(unchanged[0].starts_with(tableOf.at(failing) + "/")) << unchanged[0];
    }
}

TEST(WorkbenchSaveTests, ARecordTheStoreRefusesIsRolledBackAloneAndTheOthersAreCommitted) {
    StoredProjectWorld world;
    auto hub = world.start();
    std::vector<KnowledgeCard> cards(3);
    for (auto& card : cards) card.id = Uuid::random();
    // The database refuses the second card; a text that is not UTF-8 cannot be encoded for the third.
    test::RawDatabase(world.databasePath())
        .exec("CREATE TRIGGER refuse_card BEFORE INSERT ON knowledge_cards WHEN NEW.id = '" + cards[1].id.text() +
              "' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    cards[2].title = std::string("caf\xe9");
    hub->set<F::knowledgeCards>(cards);
    hub->set<F::knowledgeSources>({KnowledgeSourceReference{}});

    const auto status = hub->state().statusMessage;
    savedBy(world, *hub);
    const auto stored = world.openStore();
    const auto storedCards = stored->fetchKnowledgeCards();
    ASSERT_EQ(storedCards.size(), 1u);
    EXPECT_EQ(storedCards[0].id, cards[0].id);
    // What came after the refused records in the same batch is committed.
    EXPECT_EQ(stored->fetchKnowledgeSources().size(), 1u);
    EXPECT_EQ(stored->fetchTaskRuns().front(), hub->state().taskRun);
    EXPECT_EQ(hub->state().knowledgeCards, cards);
    EXPECT_EQ(hub->state().statusMessage, status);
}

TEST(WorkbenchSaveTests, AKindThatCouldNotBeReadIsNotSavedOverItsRowsUntilItIsWrittenOrReadAgain) {
    StoredProjectWorld world;
    const auto seeded = test::seedEveryKind(*world.openStore(), world.project);
    world.calls->fail("fetchProjectModelSettings");
    world.calls->fail("fetchContextPacks");
    world.calls->fail("fetchOrchestrationProjects");
    auto hub = world.start();
    world.calls->succeed();

    // The fallbacks stand in memory: default limits of a new id, the fresh task's pack, no roster, to
    // which the start-up added nothing.
    EXPECT_EQ(hub->state().projectModelSettings.maximumConversationTurns, 20);
    EXPECT_NE(hub->state().contextPack.taskID, seeded.task.id);
    EXPECT_TRUE(hub->state().orchestrationProjects.empty());
    EXPECT_TRUE(hub->unloadedFields().contains(F::projectModelSettings));

    const auto made = savedBy(world, *hub);
    EXPECT_TRUE(only(made, "saveProjectModelSettings").empty());
    EXPECT_TRUE(only(made, "saveContextPack").empty());
    const auto stored = world.openStore();
    ASSERT_EQ(stored->fetchProjectModelSettings().size(), 1u);
    EXPECT_EQ(stored->fetchProjectModelSettings()[0].maximumConversationTurns, 7);
    EXPECT_EQ(stored->fetchContextPacks().front().taskID, seeded.task.id);
    EXPECT_EQ(stored->fetchOrchestrationProjects(), std::vector{seeded.rosterEntry});

    // The user saves the limits form: from now on the settings are the user's, and saved.
    auto edited = hub->state().projectModelSettingsDraft;
    edited.maximumConversationTurns = 9;
    hub->set<F::projectModelSettings>(edited);
    EXPECT_EQ(only(savedBy(world, *hub), "saveProjectModelSettings").size(), 1u);
    EXPECT_EQ(stored->fetchProjectModelSettings(), std::vector{edited});

    // A restore that reads the pack makes it the store's again, and saved as such.
    hub->restorePersistedState();
    EXPECT_TRUE(hub->unloadedFields().empty());
    EXPECT_EQ(hub->state().contextPack.taskID, seeded.task.id);
    EXPECT_EQ(only(savedBy(world, *hub), "saveContextPack").size(), 1u);
}

TEST(WorkbenchSaveTests, SessionsThatCouldNotBeReadLeaveTheStoredSupervisorSnapshotAlone) {
    StoredProjectWorld world;
    test::seedEveryKind(*world.openStore(), world.project);
    world.calls->fail("fetchExternalAgentSessions");
    auto hub = world.start();
    world.calls->succeed();
    HubWorld::settle(*hub);
    // What the restore saved of it (paused, as after every relaunch) is what stays stored.
    const auto restored = world.openStore()->fetchSupervisorSnapshots();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_TRUE(only(savedBy(world, *hub), "saveSupervisorSnapshot").empty());
    EXPECT_EQ(world.openStore()->fetchSupervisorSnapshots(), restored);
}

TEST(WorkbenchSaveTests, ASecondRestoreThatCannotReadTheRunMarksItUnloadedAndTheSaveLeavesItsRow) {
    StoredProjectWorld world;
    const auto seeded = test::seedEveryKind(*world.openStore(), world.project);
    auto hub = world.start();
    HubWorld::settle(*hub);
    ASSERT_TRUE(hub->state().executionRun.has_value());
    const auto storedRun = world.openStore()->fetchExecutionRuns().front();

    world.calls->fail("fetchExecutionRuns");
    hub->restorePersistedState();
    world.calls->succeed();
    EXPECT_TRUE(hub->unloadedFields().contains(F::executionRun));
    // The run read by the first restore stands in memory, but is not written over the row.
    EXPECT_EQ(hub->state().executionRun->id(), storedRun.id());
    const auto made = savedBy(world, *hub);
    EXPECT_TRUE(only(made, "saveExecutionRun").empty());
    EXPECT_TRUE(only(made, "saveRunEvaluation").empty());
    EXPECT_EQ(world.openStore()->fetchExecutionRuns().front(), storedRun);
    EXPECT_EQ(storedRun.id(), seeded.run.id());
}

TEST(WorkbenchSaveTests, TheTraceCountIsTheStoresCountOfRowsAndALateOneIsDroppedAfterASwitch) {
    StoredProjectWorld world;
    test::seedEveryKind(*world.openStore(), world.project);
    auto hub = world.start();
    // A trace row that does not decode is counted all the same: the save never reads a trace.
    test::RawDatabase(world.databasePath()).insertDocument("eval_traces", Uuid::random().text(), "not json");
    const auto made = savedBy(world, *hub);
    EXPECT_TRUE(only(made, "fetchEvalTraces").empty());
    EXPECT_EQ(hub->state().traceHistoryCount, 3);

    // A count that arrives after a switch belongs to the old project and is dropped.
    hub->set<F::traceHistoryCount>(0);
    hub->saveCurrentState();
    const auto second = world.makeRepository("second");
    hub->selectProject(second);
    HubWorld::settle(*hub);
    EXPECT_EQ(hub->state().selectedProjectPath, second);
    EXPECT_EQ(hub->state().traceHistoryCount, 0);
}

TEST(WorkbenchSaveTests, WithoutAStoreNothingIsWrittenAndTheCountStays) {
    StoredProjectWorld world;
    world.environment.variables["XDG_DATA_HOME"] = world.directory.write("data-is-a-file", "x").string();
    auto hub = world.start();
    ASSERT_FALSE(hub->hasStore());
    hub->set<F::traceHistoryCount>(5);
    world.calls->forget();
    hub->saveCurrentState();
    HubWorld::settle(*hub);
    EXPECT_TRUE(world.calls->made().empty());
    EXPECT_EQ(hub->state().traceHistoryCount, 5);
}

}  // namespace
}  // namespace tolvarine
