// Model routes and role bindings on a real hub: role defaults saved through the store writer, the binding
// of a role in the selected project and in another of the roster (read from that project's own store,
// which is not kept open), the cached keyring answers, and the drift of an active plan.
#include "HubTest.hpp"
#include "PlanFixtures.hpp"

#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

namespace tolvarine {
namespace {

using test::HubWorld;
namespace fs = std::filesystem;

/// The in-memory keychain, counting its reads and noting whether one was made on the GUI thread.
class CountingKeychain final : public KeychainSecretStore {
public:
    explicit CountingKeychain(std::shared_ptr<test::InMemoryKeychainStore> items) : m_items(std::move(items)) {}

    // Both read paths, this one and lookup, go through noteRead before they reach the shared
    // items, so a credential asked for either way is counted and its thread noted.
    std::optional<std::string> resolve(const SecretReference& reference) const override {
        noteRead();
        return m_items->resolve(reference);
    }
    Lookup lookup(std::string_view service, std::string_view account) const override {
        noteRead();
        return m_items->lookup(service, account);
    }
    // Writes are passed on uncounted, so reads() tells only how often a stored secret was asked
    // for.
    AddOutcome addIfAbsent(std::string_view value, std::string_view service, std::string_view account) override {
        return m_items->addIfAbsent(value, service, account);
    }
    bool save(std::string_view value, std::string_view service, std::string_view account) override {
        return m_items->save(value, service, account);
    }
    bool deleteItem(std::string_view service, std::string_view account) override {
        return m_items->deleteItem(service, account);
    }

    int reads() const { return m_reads; }
    bool readOnGUIThread() const { return m_readOnGUIThread; }

private:
    // Const because the read overrides are const; the two members it changes are therefore
    // mutable.
    void noteRead() const {
        ++m_reads;
        // The application object lives on the GUI thread here, so comparing with its thread tells
        // a GUI read from a worker's. The flag is never cleared: one such read marks the whole
        // test.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) m_readOnGUIThread = true;
    }

    std::shared_ptr<test::InMemoryKeychainStore> m_items;
    // Atomic because the hub may read on a worker thread while the test looks at the count on its
    // own.
    mutable std::atomic<int> m_reads = 0;
    mutable std::atomic<bool> m_readOnGUIThread = false;
};

/// A compatible endpoint on a remote address, with its key named by `credential`.
UserModelEndpoint remoteEndpoint(std::string name, SecretReference credential, bool enabled = true) {
    // The role permissions are not set here, so they keep the defaults of make. The last routing
    // check of the keyring test relies on that.
    return UserModelEndpoint::make({.id = Uuid::random(),
                                    .provider = ModelProvider::openRouterCompatible,
                                    .displayName = std::move(name),
                                    .modelID = "remote-model",
                                    .baseURL = "https://models.example/v1",
                                    .executionBackend = ModelExecutionBackend::openAICompatible,
                                    .credentialReference = std::move(credential),
                                    .enabled = enabled});
}

class ModelRoutingTests : public test::HubTest {
protected:
    // The variable goes in before the base set-up, so whatever that builds from the environment
    // already finds the secret that SecretReference::environment("OTHER_KEY") names.
    void SetUp() override {
        world.environment.variables["OTHER_KEY"] = "other-secret-value";
        HubTest::SetUp();
    }

    // Only the keychain is swapped in the base platform; the rest of the fixture's set-up stays as
    // it is.
    WorkbenchPlatform platform() override {
        auto made = HubTest::platform();
        made.keychain = keychain;
        return made;
    }

    // Wraps the world's own items, so a secret saved through world.keychain is visible to the hub
    // without touching the counters. The base class, and with it world, is constructed before this
    // initializer runs.
    std::shared_ptr<CountingKeychain> keychain = std::make_shared<CountingKeychain>(world.keychain);
};

TEST_F(ModelRoutingTests, ADefaultIsSavedBeforeTheRoutingViewChanges) {
    for (const auto role : {AgentRole::router, AgentRole::docsChecker, AgentRole::releaseChecker}) {
        // A neutral text is put back in each round. Otherwise the message left by the previous
        // role would satisfy the check even if this role were silently ignored.
        hub->set<WorkbenchField::statusMessage>("unchanged");
        pipeline().setRoleModelTarget(role, "builtin:codexAppServer:gpt-5:router");
        EXPECT_EQ(hub->state().statusMessage, "This role is locked to deterministic local execution");
        EXPECT_TRUE(hub->state().roleModelBindings.empty());
    }

    // Takes an id the catalogue really offers for the role, so the binding can resolve to it
    // below. front() needs a non-empty list, which the built-in targets must provide.
    const auto target = pipeline().compatibleModelTargets(AgentRole::reviewer).front().id;
    pipeline().setRoleModelTarget(AgentRole::reviewer, target);
    // Nothing shows until the store has it.
    EXPECT_TRUE(hub->state().roleModelBindings.empty());
    // The save is still under way: the hub is busy from the call until the store's answer has been
    // handled, which drainStore waits for.
    EXPECT_TRUE(hub->state().isBusy);
    drainStore();
    EXPECT_FALSE(hub->state().isBusy);
    EXPECT_EQ(hub->state().statusMessage, "Role model default saved locally");
    EXPECT_EQ(pipeline().roleModelTargetID(AgentRole::reviewer), target);
    // The source shows that the resolver used the saved default; a binding chosen without one
    // reports automatic, as in the last test of this file.
    EXPECT_EQ(pipeline().resolvedModelBinding(AgentRole::reviewer).source, ModelBindingSource::roleDefault);

    // No target means Auto. The role's record is kept with an empty target rather than removed,
    // which is why one binding is still expected in the state and in the store.
    pipeline().setRoleModelTarget(AgentRole::reviewer, std::nullopt);
    drainStore();
    EXPECT_EQ(hub->state().statusMessage, "Role model returned to Auto");
    ASSERT_EQ(hub->state().roleModelBindings.size(), 1u);
    EXPECT_EQ(pipeline().roleModelTargetID(AgentRole::reviewer), std::nullopt);
    drainStore();
    // Read back through reread() instead of the hub's state, so the check covers what was stored.
    // Comparing whole records also catches a state whose other fields differ from the saved ones.
    const auto stored = reread().fetchRoleModelBindings();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], hub->state().roleModelBindings[0]);
    EXPECT_FALSE(stored[0].targetID.has_value());
}

TEST_F(ModelRoutingTests, AFailedSaveOrNoStoreChangesNothing) {
    // Makes just this store operation fail, so the refusal comes from the save itself and not from
    // a missing store, which the second half covers.
    failStoreCalls({"saveRoleModelBinding"});
    pipeline().setRoleModelTarget(AgentRole::chief, "custom:anything");
    drainStore();
    EXPECT_EQ(hub->state().statusMessage,
              "The role model default could not be saved; the active routing view was not changed.");
    EXPECT_TRUE(hub->state().roleModelBindings.empty());
    // A failure has to end the busy state too, or the hub would stay blocked after one bad save.
    EXPECT_FALSE(hub->state().isBusy);

    HubWorld storeless;
    storeless.environment.currentDirectory = storeless.makeFolder("storeless");
    // The data home is a regular file, so no folder can be created beneath it and no database
    // opened. This gives a hub that runs without a store.
    storeless.environment.variables["XDG_DATA_HOME"] = storeless.directory.write("no-data", "file").string();
    auto withoutStore = storeless.bootstrap();
    ASSERT_TRUE(HubWorld::settle(*withoutStore));
    withoutStore->pipeline().setRoleModelTarget(AgentRole::chief, "custom:anything");
    // Checked without draining anything: with no store to wait for, the refusal is given within
    // the call.
    EXPECT_EQ(withoutStore->state().statusMessage,
              "The local state store is unavailable; the role model default was not changed.");
    EXPECT_TRUE(withoutStore->state().roleModelBindings.empty());
}

TEST_F(ModelRoutingTests, AnyRoleChangeUnderAnActivePlanSaysItIsStale) {
    // A plan of the chief's, whose selections the local planning baseline serves.
    const auto goal = test::planGoal(hub->state().taskRun.id);
    // Both tasks are planning work, discovery and contract, so their model selections belong to
    // the chief and a change to another role leaves them alone.
    const auto active = test::revisionWith(hub->state().taskRun.id, {goal},
                                           {test::plannedTask("Survey", PlannedTaskKind::discovery, goal.id),
                                            test::plannedTask("Decide", PlannedTaskKind::contract, goal.id)},
                                           PlanRevisionState::active);
    hub->set<WorkbenchField::goalPlanRevision>(active);
    hub->set<WorkbenchField::goalPlanHistory>({active});
    // Without earlier selections the first refresh finds drift; after it, the records are the fresh ones.
    pipeline().refreshModelRoutes();
    ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::stale);
    // The refresh replaced the revision by a stale one. The active one is put back in both fields,
    // while the selection records that refresh wrote are kept as the baseline for the next
    // comparison.
    hub->set<WorkbenchField::goalPlanRevision>(active);
    hub->set<WorkbenchField::goalPlanHistory>({active});

    // A reviewer default changes none of the chief's selections.
    const auto before = hub->state().modelSelectionRecords;
    // A control run: with matching records a refresh finds no drift. Without it, a later unchanged
    // plan could not be told from one that no refresh had yet examined.
    pipeline().refreshModelRoutes();
    EXPECT_EQ(hub->state().goalPlanRevision, active);
    pipeline().setRoleModelTarget(AgentRole::reviewer, pipeline().compatibleModelTargets(AgentRole::reviewer)[0].id);
    drainStore();
    // The message depends on a plan being active, not on its selections having changed. The two
    // checks after it show the difference: the revision stays active and the records equal those
    // taken before.
    EXPECT_EQ(hub->state().statusMessage, "Role model changed; the active plan is stale and needs a new revision");
    EXPECT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active);
    EXPECT_EQ(hub->state().modelSelectionRecords, before);
}

TEST_F(ModelRoutingTests, KeyringCredentialsAreAnsweredOffTheGUIThreadOnce) {
    const auto keyed = remoteEndpoint("Keyed", SecretReference::keychain("com.tolvarine.model-endpoint", "keyed"));
    // Only "keyed" gets an item; "gone" stays without one, so the test covers a found and a not
    // found answer.
    world.keychain->save("sk-keyed-value", "com.tolvarine.model-endpoint", "keyed");
    const auto missing = remoteEndpoint("Missing", SecretReference::keychain("com.tolvarine.model-endpoint", "gone"));
    hub->set<WorkbenchField::customModels>({keyed, missing});

    pipeline().refreshModelRoutes();
    // Not answered yet: counted missing, never asked for on this thread.
    EXPECT_EQ(pipeline().resolvedModelBinding(AgentRole::chief, keyed.targetID()).reason,
              "selected-model-credential-missing");
    // Lets the worker finish and its answers come back to the hub, after which the same question
    // can be answered from the cache.
    ASSERT_TRUE(HubWorld::settle(*hub));
    const auto reads = keychain->reads();
    // One read for each of the two keychain references. The missing one counts as well, since its
    // absence is an answer to be cached.
    EXPECT_EQ(reads, 2);
    // Twenty rounds of resolving and refreshing would push the count well past 2 if either went
    // back to the keyring, or if the negative answer were not remembered.
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(pipeline().resolvedModelBinding(AgentRole::chief, keyed.targetID()).state, ModelBindingState::ready);
        EXPECT_EQ(pipeline().resolvedModelBinding(AgentRole::chief, missing.targetID()).reason,
                  "selected-model-credential-missing");
        pipeline().refreshModelRoutes();
    }
    EXPECT_EQ(keychain->reads(), reads);
    EXPECT_FALSE(keychain->readOnGUIThread());

    // A disabled endpoint that allows the role is still offered, with its state.
    auto disabled = remoteEndpoint("Disabled", SecretReference::environment("OTHER_KEY"), false);
    // Replaces the whole list, so "Missing" is gone and only the disabled endpoint differs from
    // the usable one.
    hub->set<WorkbenchField::customModels>({keyed, disabled});
    const auto targets = pipeline().compatibleModelTargets(AgentRole::reviewer);
    const auto offered = std::find_if(targets.begin(), targets.end(),
                                      [&](const ModelTarget& target) { return target.id == disabled.targetID(); });
    // Must stop the test here, because the next line dereferences the iterator.
    ASSERT_NE(offered, targets.end());
    EXPECT_FALSE(offered->enabled);
    // The endpoint was made without naming any roles, and the implementer is not among those it
    // serves by default. Being shown although disabled must not widen that.
    for (const auto& target : pipeline().compatibleModelTargets(AgentRole::implementer)) {
        EXPECT_NE(target.id, disabled.targetID());
    }
}

TEST_F(ModelRoutingTests, AnotherProjectIsBoundByItsOwnStoreWhichIsNotKeptOpen) {
    const auto other = world.makeRepository("other");
    const auto theirs = remoteEndpoint("Theirs", SecretReference::environment("OTHER_KEY"));
    std::string otherDatabase;
    {
        // The store is opened only within this block. Its handle is closed before the hub reads
        // the database, and before the descriptors are searched further down.
        const auto opening = WorkbenchViewModel::makeStore(other, world.environment.applicationSupportRoot());
        ASSERT_TRUE(opening.store);
        // Kept as text because the store object is gone by the time the path is looked for.
        otherDatabase = opening.store->path();
        opening.store->saveUserModelEndpoint(theirs);
        opening.store->saveRoleModelBinding(
            RoleModelBinding::make(Uuid::random(), AgentRole::chief, theirs.targetID(), hub->now()));
    }
    // The selected project's own default and endpoint must not count for the other project.
    const auto ours = remoteEndpoint("Ours", SecretReference::environment("OTHER_KEY"));
    hub->set<WorkbenchField::customModels>({ours});
    // Put straight into the state and not saved: the selected project is resolved from what the
    // hub holds in memory.
    hub->set<WorkbenchField::roleModelBindings>(
        {RoleModelBinding::make(Uuid::random(), AgentRole::chief, ours.targetID(), hub->now())});

    std::optional<ResolvedModelBinding> selected;
    // The trailing slash checks that paths are compared in normal form. Compared as plain text,
    // the selected project would be taken for another one and its answer would not arrive within
    // the call.
    pipeline().resolvedModelBindingForProject(AgentRole::chief, project + "/", false, std::nullopt,
                                              [&](ResolvedModelBinding binding) { selected = binding; });
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->target->id, ours.targetID());

    std::optional<ResolvedModelBinding> bound;
    pipeline().resolvedModelBindingForProject(AgentRole::chief, other, false, std::nullopt,
                                              [&](ResolvedModelBinding binding) { bound = binding; });
    // Another project's store has to be read first, so the callback comes later through the event
    // loop. The captured variable must outlive that wait.
    EXPECT_FALSE(bound.has_value());
    ASSERT_TRUE(test::processEventsUntil([&] { return bound.has_value(); }));
    EXPECT_EQ(bound->state, ModelBindingState::ready);
    EXPECT_EQ(bound->source, ModelBindingSource::roleDefault);
    EXPECT_EQ(bound->target->id, theirs.targetID());

    // Told to use the selected project's settings, it does.
    std::optional<ResolvedModelBinding> overridden;
    pipeline().resolvedModelBindingForProject(AgentRole::chief, other, true, std::nullopt,
                                              [&](ResolvedModelBinding binding) { overridden = binding; });
    ASSERT_TRUE(overridden.has_value());
    EXPECT_EQ(overridden->target->id, ours.targetID());

    // No descriptor of the hub's process names the other project's database.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can be closed between listing and reading its link, as with the one the
        // listing itself uses. The error code lets such entries be skipped instead of throwing.
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error);
        if (!error) {
            // Searches for the path inside the link rather than for equality, so SQLite's side
            // files, which add "-wal" or "-shm" to the database name, would be caught too.
            EXPECT_EQ(target.string().find(otherDatabase), std::string::npos) << target;
        }
    }

    // A project without a store of its own falls back on the built-in routes.
    std::optional<ResolvedModelBinding> fresh;
    pipeline().resolvedModelBindingForProject(AgentRole::chief, world.makeRepository("fresh"), false, std::nullopt,
                                              [&](ResolvedModelBinding binding) { fresh = binding; });
    ASSERT_TRUE(test::processEventsUntil([&] { return fresh.has_value(); }));
    // Neither the chief default in the selected project's state nor the one in the other store may
    // leak in here; either would give roleDefault.
    EXPECT_EQ(fresh->source, ModelBindingSource::automatic);
}

}  // namespace
}  // namespace tolvarine
