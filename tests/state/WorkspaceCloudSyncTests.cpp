// The workspace controller's cloud sync against a loopback record service: the settings and where the
// secret goes, the kept credential answer, the draft state, and one sync from its queued row to its result.
#include "HubWorld.hpp"
#include "LoopbackHTTPServer.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Json.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tolvarine {
namespace {

using test::HubWorld;
using Controller = WorkspaceController;
using test::CannedHTTPResponse;
using test::LoopbackHTTPServer;
using test::RecordedHTTPRequest;

/// The world's keychain, counting the reads that reach it.
class ReadCountingKeychain final : public KeychainSecretStore {
public:
    explicit ReadCountingKeychain(std::shared_ptr<test::InMemoryKeychainStore> inner) : m_inner(std::move(inner)) {}
    std::optional<std::string> resolve(const SecretReference& reference) const override {
        // The two ways to read, resolve and lookup, are counted before they are passed on; adding,
        // saving and deleting go through uncounted.
        ++reads;
        return m_inner->resolve(reference);
    }
    Lookup lookup(std::string_view service, std::string_view account) const override {
        ++reads;
        return m_inner->lookup(service, account);
    }
    AddOutcome addIfAbsent(std::string_view value, std::string_view service, std::string_view account) override {
        return m_inner->addIfAbsent(value, service, account);
    }
    bool save(std::string_view value, std::string_view service, std::string_view account) override {
        return m_inner->save(value, service, account);
    }
    bool deleteItem(std::string_view service, std::string_view account) override {
        return m_inner->deleteItem(service, account);
    }
    // Mutable because the counted reads are const methods, and atomic so that a read from another
    // thread is counted correctly.
    mutable std::atomic<int> reads{0};

private:
    std::shared_ptr<test::InMemoryKeychainStore> m_inner;
};

/// A record service that keeps the last record it was sent and answers a read with it (changed as a test
/// says), or with 404 before the first; its answers wait while its gate is closed.
class RecordService {
public:
    RecordService() = default;
    LoopbackHTTPServer server{[this](const RecordedHTTPRequest& request) {
        {
            // The gate: the request is announced first, so a test can wait until it has arrived,
            // and then held until the gate opens. After 20 seconds it is answered anyway, so a
            // gate left closed can't hold the server's handler for good.
            std::unique_lock lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; });
        }
        const std::lock_guard lock(m_mutex);
        CannedHTTPResponse response;
        if (request.method == "GET") {
            // Until a record has been written, a read finds nothing. This is the answer the first
            // sync of a test gets.
            if (!m_record) {
                response.status = 404;
                return response;
            }
            // The change is made to a copy, so the stored record stays as it was sent and repeated
            // reads don't pile one change on another.
            auto record = *m_record;
            if (m_change) m_change(record);
            response.body = json::dump(Json{{"record", record}});
            return response;
        }
        // Whatever is not a GET is taken as a write: the whole body becomes the kept record and is
        // sent back under "record".
        m_record = json::parse(request.body);
        response.status = 201;
        response.body = json::dump(Json{{"record", *m_record}});
        return response;
    }};

    /// How the service's copy differs from what it was sent, from the next read on.
    void changeRemoteCopy(std::function<void(Json&)> change) {
        const std::lock_guard lock(m_mutex);
        m_change = std::move(change);
    }

    // Closing affects requests that arrive from now on, so a test has to close the gate before it
    // starts the sync it wants to hold.
    void close() {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        // Notified after the lock is given up, so that the woken handler doesn't run straight into
        // it.
        m_changed.notify_all();
    }
    // Stays true once a first request has arrived; it is not reset between syncs.
    bool entered() {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    bool m_entered = false;
    std::optional<Json> m_record;
    std::function<void(Json&)> m_change;
};

class WorkspaceCloudSyncTests : public ::testing::Test {
protected:
    // The repository is made the current directory before a hub exists, since the hub is
    // bootstrapped from this environment. The hub itself is left to start(), so a test can set
    // environment variables first.
    void SetUp() override {
        project = world.makeRepository("synced");
        world.environment.currentDirectory = project;
    }
    // A test that fails while the gate is closed would otherwise leave the handler waiting out its
    // time limit.
    void TearDown() override { service.open(); }

    void start() {
        auto platform = world.platform();
        platform.keychain = keychain;
        // The old hub is destroyed first. Assignment alone would build the new one while the old
        // one still stood, with both on the same settings and project.
        hub.reset();
        hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
        ASSERT_TRUE(HubWorld::settle(*hub));
    }
    /// The endpoint, project id and secret typed into the settings form.
    void type(const std::string& endpoint, const std::string& projectID, const std::string& secret = "") {
        hub->set<WorkbenchField::syncBaseURL>(endpoint);
        hub->set<WorkbenchField::syncProjectID>(projectID);
        hub->set<WorkbenchField::syncSecretInput>(secret);
    }
    std::optional<std::string> keyringItem(const std::string& account) const {
        // Reads the world's keychain directly, past the counting wrapper, so looking up an item
        // here doesn't disturb the read counts. The project ID is the account under a fixed
        // service name.
        return world.keychain->resolve(SecretReference::keychain("com.tolvarine.cloud-sync", account));
    }
    QVariant setting(const char* key) { return world.settings().value(key); }

    HubWorld world;
    // Wraps the world's keychain, so it has to be declared after the world.
    std::shared_ptr<ReadCountingKeychain> keychain = std::make_shared<ReadCountingKeychain>(world.keychain);
    RecordService service;
    std::string project;
    // Declared last and so destroyed first, while the service, the keychain and the world it was
    // started with are still there.
    std::unique_ptr<WorkbenchViewModel> hub;
};

TEST_F(WorkspaceCloudSyncTests, ASettingTheSyncWouldRefuseIsNotSaved) {
    start();
    // Each case has one fault: a blank endpoint, one without a scheme, plain HTTP to a host that
    // is not local, then IDs that are one character over the limit of 64, hold a space or a slash,
    // or are blank.
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"   ", "proj-1"}, "Cloud sync endpoint is not a valid URL"},
        {{"sync.example/api", "proj-1"}, "Cloud sync endpoint is not a valid URL"},
        {{"http://sync.example", "proj-1"}, "Cloud sync endpoint must use HTTPS, except for local development hosts."},
        {{"https://sync.example", std::string(65, 'p')},
         "Project ID must use 1-64 letters, numbers, dots, underscores, colons, or hyphens."},
        {{"https://sync.example", "proj 1"},
         "Project ID must use 1-64 letters, numbers, dots, underscores, colons, or hyphens."},
        {{"https://sync.example", "proj/1"},
         "Project ID must use 1-64 letters, numbers, dots, underscores, colons, or hyphens."},
        {{"https://sync.example", " "},
         "Project ID must use 1-64 letters, numbers, dots, underscores, colons, or hyphens."},
    };
    for (const auto& [typed, message] : cases) {
        type(typed.first, typed.second, "secret");
        hub->workspace().saveCloudSyncConfiguration();
        EXPECT_EQ(hub->state().statusMessage, message) << typed.first << " " << typed.second;
        // A refusal leaves the typed secret in its field, so the user can correct the other value
        // without entering it again.
        EXPECT_EQ(hub->state().syncSecretInput, "secret");
    }
    // No keychain write and no settings key after seven refusals: the form is checked before
    // either is touched. An invalid QVariant means that the key is absent.
    EXPECT_EQ(world.keychain->writeCount(), 0);
    EXPECT_FALSE(setting("Tolvarine.syncBaseURL").isValid());
    EXPECT_FALSE(setting("Tolvarine.syncProjectID").isValid());
}

TEST_F(WorkspaceCloudSyncTests, TheSecretGoesToTheKeyringAsTypedAndNowhereElse) {
    start();
    const std::string secret = "  s3cret-signing-value ";
    // The endpoint and ID carry spaces, a tab and a newline that must be trimmed, while the spaces
    // around the secret belong to it and must survive.
    type("  https://sync.example/base \n", " proj-1\t", secret);
    hub->workspace().saveCloudSyncConfiguration();
    EXPECT_EQ(hub->state().statusMessage, "Cloud sync configuration saved; the secret is stored in Keychain");
    EXPECT_EQ(keyringItem("proj-1"), secret);
    EXPECT_EQ(setting("Tolvarine.syncBaseURL").toString().toStdString(), "https://sync.example/base");
    EXPECT_EQ(setting("Tolvarine.syncProjectID").toString().toStdString(), "proj-1");
    EXPECT_EQ(hub->state().syncSecretInput, "");
    // The fields keep what was typed; only the saved values are trimmed.
    EXPECT_EQ(hub->state().syncProjectID, " proj-1\t");
    EXPECT_TRUE(hub->workspace().syncCredentialAvailable());

    // Neither the settings file nor the project's database holds it.
    hub->saveCurrentState();
    // The state save queues writes, so the flush has to come before the files are read.
    hub->storeWriter()->flush();
    const auto database = hub->storeWriter()->path();
    // SQLite in write-ahead mode can hold recent changes in the "-wal" file before they reach the
    // database, so both are searched.
    for (const auto& file : {database, database + "-wal", (world.directory.path() / "settings.ini").string()}) {
        if (!std::filesystem::exists(file)) continue;
        // Searched for without its surrounding spaces, so a trimmed copy of the secret would be
        // found as well.
        EXPECT_EQ(test::readFile(file).find("s3cret-signing-value"), std::string::npos) << file;
    }

    // A locked keyring keeps the secret in its field, and the settings as they were.
    type("https://other.example", "proj-2", "second secret");
    world.keychain->setLocked(true);
    hub->workspace().saveCloudSyncConfiguration();
    EXPECT_EQ(hub->state().statusMessage, "Cloud sync secret could not be saved to Keychain");
    EXPECT_EQ(hub->state().syncSecretInput, "second secret");
    // Still the earlier ID: the secret has to be stored before the settings are written, or a
    // failed save would leave them pointing to a project that has no secret.
    EXPECT_EQ(setting("Tolvarine.syncProjectID").toString().toStdString(), "proj-1");
    // Unlocked before the lookup, so the lock can't be the reason that no item is found.
    world.keychain->setLocked(false);
    EXPECT_FALSE(keyringItem("proj-2").has_value());
}

TEST_F(WorkspaceCloudSyncTests, SavingWithoutASecretSaysWhetherACredentialIsThere) {
    world.environment.variables["TOLVARINE_PROJECT_SECRET"] = "";
    start();
    type("https://sync.example", "proj-1");
    hub->workspace().saveCloudSyncConfiguration();
    EXPECT_EQ(hub->state().statusMessage,
              "Cloud sync endpoint and project ID saved; add a secret to Keychain before syncing");
    // Put into the keychain behind the controller's back. The next save of the same form must look
    // again and not repeat its earlier answer.
    world.keychain->save("kept", "com.tolvarine.cloud-sync", "proj-1");
    hub->workspace().saveCloudSyncConfiguration();
    EXPECT_EQ(hub->state().statusMessage, "Cloud sync configuration saved; existing credential reference is available");
    // The one write is this test's own save above; saving the form without a secret wrote none.
    EXPECT_EQ(world.keychain->writeCount(), 1);
}

TEST_F(WorkspaceCloudSyncTests, TheCredentialAnswerIsKeptPerProjectIDUntilRefreshed) {
    start();
    auto& workspace = hub->workspace();
    type("https://sync.example", "");
    EXPECT_FALSE(workspace.syncCredentialAvailable());
    EXPECT_FALSE(workspace.cloudSyncCanAttempt());
    EXPECT_EQ(keychain->reads, 0);

    // The spaces around the ID are typed on purpose: the answer is looked up for the trimmed ID,
    // under which the item is saved below.
    type("https://sync.example", " proj-1 ");
    EXPECT_FALSE(workspace.syncCredentialAvailable());
    EXPECT_EQ(keychain->reads, 1);
    world.keychain->save("item", "com.tolvarine.cloud-sync", "proj-1");
    // Redraws read the kept answer.
    for (int redraw = 0; redraw < 5; ++redraw) EXPECT_FALSE(workspace.cloudSyncCanAttempt());
    // The item exists by now, but the kept answer still says no. Showing a stale answer until the
    // refresh is the price of not asking the keychain at each redraw.
    EXPECT_EQ(keychain->reads, 1);
    // The window was activated: asked again.
    workspace.refreshSyncCredentialAvailability();
    EXPECT_TRUE(workspace.cloudSyncCanAttempt());
    EXPECT_EQ(keychain->reads, 2);
    // An edit of the id asks for the new id, and for the old one again on the way back.
    type("https://sync.example", "proj-2");
    EXPECT_FALSE(workspace.syncCredentialAvailable());
    type("https://sync.example", "proj-1");
    EXPECT_TRUE(workspace.syncCredentialAvailable());
    // The third read is for proj-2 and the fourth for proj-1 again: one answer is kept, for the ID
    // last asked about, not one for each ID seen.
    EXPECT_EQ(keychain->reads, 4);

    hub->tasks().claim("other work");
    // The credential is available here, so the claim alone blocks the attempt; below it is the
    // endpoint alone.
    EXPECT_FALSE(workspace.cloudSyncCanAttempt());
    hub->tasks().release("other work");
    type("not a url", "proj-1");
    EXPECT_FALSE(workspace.cloudSyncCanAttempt());
}

TEST_F(WorkspaceCloudSyncTests, AnEnvironmentSecretIsUsedInsteadOfTheKeyring) {
    world.environment.variables["TOLVARINE_PROJECT_SECRET"] = "from-environment";
    start();
    auto& workspace = hub->workspace();
    EXPECT_EQ(workspace.syncSecretReference("proj-1"), SecretReference::environment("TOLVARINE_PROJECT_SECRET"));
    type("https://sync.example", "proj-1", "typed");
    EXPECT_TRUE(workspace.syncCredentialAvailable());
    // With the environment's secret present, the question is answered without reading the
    // keychain.
    EXPECT_EQ(keychain->reads, 0);
    // A typed secret still goes to the keyring.
    workspace.saveCloudSyncConfiguration();
    EXPECT_EQ(keyringItem("proj-1"), "typed");
}

TEST_F(WorkspaceCloudSyncTests, TheDraftStateComparesTheFormWithWhatIsSaved) {
    using State = CloudAccessConfigurationDraftState;
    start();
    auto& workspace = hub->workspace();
    EXPECT_EQ(workspace.cloudAccessConfigurationDraftState(), State::notSaved);
    // The spaces are trimmed when the endpoint is saved, yet the form still counts as saved
    // afterwards, so the comparison has to trim the typed text too.
    type(" https://sync.example ", "proj-1");
    workspace.saveCloudSyncConfiguration();
    EXPECT_EQ(workspace.cloudAccessConfigurationDraftState(), State::saved);
    type("https://sync.example", "proj-2");
    EXPECT_EQ(workspace.cloudAccessConfigurationDraftState(), State::unsavedChanges);
    // Removing one of the two saved values is enough to go from unsaved changes back to not saved:
    // both must be there for a configuration to count.
    world.settings().remove("Tolvarine.syncProjectID");
    EXPECT_EQ(workspace.cloudAccessConfigurationDraftState(), State::notSaved);
    // The hub goes before the settings are cleared, so anything it might write on its way out is
    // cleared with the rest.
    hub.reset();

    // Only while nothing is saved do the environment's values count, empty ones too.
    world.settings().clear();
    world.environment.variables["TOLVARINE_PROJECT_ID"] = "";
    start();
    EXPECT_EQ(hub->workspace().cloudAccessConfigurationDraftState(), State::environmentDefaults);
}

class WorkspaceCloudSyncRunTests : public WorkspaceCloudSyncTests {
protected:
    void SetUp() override {
        WorkspaceCloudSyncTests::SetUp();
        // The hub has to be running before the form is typed and the report is filled in, since
        // both are held in its state.
        start();
        world.keychain->save("signing-secret", "com.tolvarine.cloud-sync", "proj-1");
        // The loopback server is reached over plain HTTP, which the endpoint check accepts for
        // local hosts.
        type(service.server.url("/"), "proj-1");
        hub->update<WorkbenchField::verificationReport>([](VerificationReport& report) {
            // Two of the four risks say that cloud sync is unavailable, in different letter case
            // and one with more text behind it; a successful sync is expected to remove both and
            // keep the other two in order.
            report.residualRisks = {"Keep the release notes", "Cloud Sync Is Unavailable until a secret is saved",
                                    "Other risk", "cloud sync is unavailable"};
        });
    }

    std::vector<SyncRecord> storedSyncRecords() {
        // Flushes the queued writes, then opens a second store on the same file, so the rows come
        // from the database and not from the hub's memory.
        hub->storeWriter()->flush();
        return LocalSQLiteStore(hub->storeWriter()->path()).fetchSyncRecords();
    }
};

TEST_F(WorkspaceCloudSyncRunTests, ASyncIsQueuedThenFoldedIntoTheRowTheReportAndTheStatusLine) {
    const auto taskID = hub->state().taskRun.id;
    // Taken before the sync starts, to show that the attempt reuses the task's existing row and
    // does not add another.
    const auto rowID = hub->state().syncRecords.front().id;
    // With the gate closed the first request can't be answered, so the queued state can be looked
    // at for as long as needed.
    service.close();
    hub->workspace().syncCurrentTask();
    EXPECT_EQ(hub->state().statusMessage, "Checking remote task snapshot before sync...");
    EXPECT_TRUE(hub->state().isBusy);
    // A copy, because the row in the hub's state is changed when the result arrives.
    const auto queued = hub->state().syncRecords.front();
    EXPECT_EQ(queued.id, rowID);
    EXPECT_EQ(queued.status, SyncStatus::queued);
    EXPECT_EQ(queued.destination, service.server.url("/"));
    EXPECT_EQ(queued.notes, "Pull-before-push conflict check is running.");
    EXPECT_EQ(queued.lastAttemptAt, hub->now());
    // The queued row is already in the database while the service has yet to answer.
    EXPECT_EQ(storedSyncRecords().front(), queued);

    // While it runs the hub is busy: no second sync and no switch to another project.
    ASSERT_TRUE(test::processEventsUntil([&] { return service.entered(); }));
    hub->workspace().syncCurrentTask();
    EXPECT_EQ(hub->state().statusMessage, "Wait for the current operation before syncing");
    hub->selectProject(world.makeRepository("elsewhere"));
    EXPECT_EQ(hub->state().statusMessage,
              "Wait for current local and external agent operations before switching projects");
    // The refused switch must leave the project as it was, or the result would come back to a hub
    // showing another one.
    EXPECT_EQ(hub->state().selectedProjectPath, project);
    service.open();
    ASSERT_TRUE(HubWorld::settle(*hub));

    EXPECT_FALSE(hub->state().isBusy);
    EXPECT_EQ(hub->state().statusMessage, "Governed task snapshot synced. Local SQLite remains the source of truth.");
    ASSERT_TRUE(hub->state().syncLastResult.has_value());
    EXPECT_EQ(hub->state().syncLastResult->disposition, CloudSyncDisposition::synced);
    const auto& row = hub->state().syncRecords.front();
    EXPECT_EQ(row.id, rowID);
    EXPECT_EQ(row.entityID, taskID);
    EXPECT_EQ(row.status, SyncStatus::synced);
    EXPECT_EQ(row.notes, hub->state().statusMessage);
    EXPECT_EQ(hub->state().verificationReport.remoteStatus, hub->state().statusMessage);
    EXPECT_EQ(hub->state().verificationReport.residualRisks,
              (std::vector<std::string>{"Keep the release notes", "Other risk"}));
    EXPECT_EQ(storedSyncRecords().front(), row);

    // Both requests were signed with the keyring's secret.
    const auto requests = service.server.requests();
    // The read comes first and is answered with 404, as nothing has been stored yet; the second
    // request then writes the record.
    ASSERT_EQ(requests.size(), 2u);
    const auto& put = requests[1];
    EXPECT_EQ(put.method, "PUT");
    // Builds the signed text again from what was received: method, target, timestamp and the hash
    // of the body, one to a line. A change to any of them, or to their order, gives another
    // signature.
    const auto canonical =
        "PUT\n" + put.target + "\n" + *put.header("X-Tolvarine-Timestamp") + "\n" + sha256Hex(put.body);
    EXPECT_EQ(put.header("X-Tolvarine-Signature"), hexLower(hmacSha256("signing-secret", canonical)));
    // The secret is the key of the signature and must not travel in the record itself.
    EXPECT_EQ(put.body.find("signing-secret"), std::string::npos);
}

TEST_F(WorkspaceCloudSyncRunTests, AConflictBlocksTheRowAndLeavesTheRisks) {
    // The first sync gives the service a record to differ from; without it the second read would
    // get a 404 and there could be no conflict.
    hub->workspace().syncCurrentTask();
    ASSERT_TRUE(HubWorld::settle(*hub));
    ASSERT_EQ(hub->state().syncRecords.front().status, SyncStatus::synced);

    // Someone else wrote the service's copy at the same moment; and the task's row was lost meanwhile, so
    // the attempt makes a new one, in front.
    service.changeRemoteCopy([](Json& record) { record["payload"]["title"] = "Someone else's"; });
    const std::vector<std::string> risks = {"cloud sync is unavailable", "Other risk"};
    hub->update<WorkbenchField::verificationReport>([&](VerificationReport& report) { report.residualRisks = risks; });
    // With no rows left the attempt has to make its own, which is why its entity ID and type are
    // checked below.
    hub->set<WorkbenchField::syncRecords>({});
    hub->workspace().syncCurrentTask();
    ASSERT_TRUE(HubWorld::settle(*hub));
    ASSERT_TRUE(hub->state().syncLastResult.has_value());
    EXPECT_EQ(hub->state().syncLastResult->disposition, CloudSyncDisposition::conflict);
    EXPECT_EQ(hub->state().statusMessage, hub->state().syncLastResult->message);
    ASSERT_EQ(hub->state().syncRecords.size(), 1u);
    const auto& row = hub->state().syncRecords.front();
    EXPECT_EQ(row.entityID, hub->state().taskRun.id);
    EXPECT_EQ(row.entityType, "task snapshot");
    EXPECT_EQ(row.status, SyncStatus::blocked);
    // The risk naming cloud sync stays this time, because a conflict does not mean that the
    // snapshot was synced.
    EXPECT_EQ(hub->state().verificationReport.residualRisks, risks);
    EXPECT_EQ(hub->state().verificationReport.remoteStatus, hub->state().syncLastResult->message);
    // Read, and not overwritten.
    const auto requests = service.server.requests();
    // Two requests from the first sync, a read and a write, and one read from the second: the
    // conflict ends the attempt before its write.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].method, "GET");
}

TEST_F(WorkspaceCloudSyncRunTests, ASyncIsRefusedBeforeAnythingIsSent) {
    // Fills in the form, tries to sync and returns a copy of the status line, so each call gives
    // the reason for its own attempt.
    const auto refusal = [&](const std::string& endpoint, const std::string& projectID) {
        type(endpoint, projectID);
        hub->workspace().syncCurrentTask();
        return hub->state().statusMessage;
    };
    EXPECT_EQ(refusal(" ", "proj-1"), "Cloud sync endpoint is not a valid URL");
    EXPECT_EQ(refusal("http://sync.example", "proj-1"),
              "Cloud sync endpoint must use HTTPS, except for local development hosts.");
    // The colon is allowed in an ID, so it is the slash that gets this one refused.
    EXPECT_EQ(refusal(service.server.url("/"), "proj:1/2"),
              "Project ID must use 1-64 letters, numbers, dots, underscores, colons, or hyphens.");
    // The ID is well formed, but the keychain item saved in SetUp belongs to proj-1.
    EXPECT_EQ(refusal(service.server.url("/"), "proj-without-secret"),
              "Cloud sync credential is unavailable; save it to Keychain or set TOLVARINE_PROJECT_SECRET");
    hub->tasks().claim("other work");
    // The same endpoint and ID that sync in the tests above, so the claim is the one thing in the
    // way.
    EXPECT_EQ(refusal(service.server.url("/"), "proj-1"), "Wait for the current operation before syncing");
    hub->tasks().release("other work");
    EXPECT_EQ(hub->tasks().workerCount(), 0u);
    // The row still has its starting status: a refused attempt doesn't even mark it as queued.
    EXPECT_EQ(hub->state().syncRecords.front().status, SyncStatus::localOnly);
    EXPECT_TRUE(service.server.requests().empty());
}

}  // namespace
}  // namespace tolvarine
