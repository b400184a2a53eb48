// The user's own model endpoints and the conversation retention on a real hub and store: registration with
// its refusals (the key kept only in the keychain and deleted again when the registration is refused),
// removal of an endpoint nothing references, the committers' failure texts (those of a failed clean-up
// among them), the refusals without a store, and the retention limits.
#include "HubTest.hpp"
#include "PlanFixtures.hpp"
#include "RawDatabase.hpp"

#include "state/TaskPipelineController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tolvarine {
namespace {

using test::HubWorld;
namespace fs = std::filesystem;

constexpr const char* typedKey = "sk-typed-key-4f1c2a9e7b";

class CustomModelTests : public test::HubTest {
protected:
    /// The world's platform, whose keychain locks itself (while `lockKeychainOnSave` is set) as the store is asked
    /// to write an endpoint: a key written a moment earlier can no longer be deleted.
    WorkbenchPlatform platform() override {
        auto made = HubTest::platform();
        made.storeCallCheck = [check = made.storeCallCheck, keychain = world.keychain,
                               locking = m_lockKeychainOnSave](std::string_view operation) {
            if (*locking && operation == "saveUserModelEndpoint") keychain->setLocked(true);
            check(operation);
        };
        return made;
    }

    /// The project's store refuses (or, with false, takes again) every new endpoint row, as a full disk would.
    void refuseEndpointRows(bool refused) const {
        const test::RawDatabase raw(hub->storeWriter()->path());
        raw.exec(refused ? "CREATE TRIGGER IF NOT EXISTS refuse_endpoints BEFORE INSERT ON user_model_endpoints "
                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                         : "DROP TRIGGER IF EXISTS refuse_endpoints;");
    }

    std::shared_ptr<std::atomic<bool>> m_lockKeychainOnSave = std::make_shared<std::atomic<bool>>(false);

    /// Fills the form for a compatible endpoint at `address` whose key is typed into the form.
    void fillForm(const std::string& address, ModelCredentialStorage storage = ModelCredentialStorage::keychain) {
        hub->set<WorkbenchField::customModelProvider>(ModelProvider::openRouterCompatible);
        hub->set<WorkbenchField::customModelExecutionBackend>(ModelExecutionBackend::openAICompatible);
        hub->set<WorkbenchField::customModelDisplayName>("  Team model ");
        hub->set<WorkbenchField::customModelID>(" team-large ");
        hub->set<WorkbenchField::customModelBaseURL>(address);
        hub->set<WorkbenchField::customModelCredentialStorage>(storage);
        hub->set<WorkbenchField::customModelSecretInput>(typedKey);
        hub->set<WorkbenchField::customModelNotes>("for reviews");
    }

    /// Registers what the form holds and waits for the outcome.
    std::string registerForm() {
        pipeline().registerCustomModel();
        drainStore();
        EXPECT_TRUE(HubWorld::settle(*hub));
        return hub->state().statusMessage;
    }

    std::optional<std::string> storedKey(const UserModelEndpoint& endpoint) const {
        return world.keychain->resolve(endpoint.workbenchKeychainCredential());
    }

    /// Registers a compatible endpoint whose key is in the keychain.
    UserModelEndpoint registered() {
        fillForm("https://models.example/v1");
        EXPECT_EQ(registerForm(), "Custom model registered locally");
        return hub->state().customModels.back();
    }
};

TEST_F(CustomModelTests, ARegisteredKeyLivesOnlyInTheKeychainAndTheFormIsEmptied) {
    const auto endpoint = registered();
    const auto& state = hub->state();
    EXPECT_EQ(endpoint.displayName, "Team model");
    EXPECT_EQ(endpoint.modelID, "team-large");
    EXPECT_EQ(endpoint.chatCompletionsURL, "https://models.example/v1/chat/completions");
    EXPECT_EQ(endpoint.credentialReference, endpoint.workbenchKeychainCredential());
    EXPECT_EQ(storedKey(endpoint), typedKey);
    const auto stored = reread().fetchUserModelEndpoints();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], endpoint);

    // The texts are emptied, the key among them; the pickers keep their choices.
    for (const auto* text : {&state.customModelDisplayName, &state.customModelID, &state.customModelBaseURL,
                             &state.customModelSecretInput, &state.customModelNotes}) {
        EXPECT_EQ(*text, "");
    }
    EXPECT_EQ(state.customModelCredentialStorage, ModelCredentialStorage::keychain);
    EXPECT_EQ(state.customModelProvider, ModelProvider::openRouterCompatible);
    EXPECT_TRUE(std::any_of(state.modelRoutes.begin(), state.modelRoutes.end(), [&](const ModelRoute& route) {
        return std::any_of(route.fallbackModels.begin(), route.fallbackModels.end(),
                           [&](const UserModelEndpoint& entry) { return entry.id == endpoint.id; });
    }));

    // Neither the store nor the settings ever hold the typed key, also after a whole-state save.
    hub->saveCurrentState();
    drainStore();
    world.settings().sync();
    for (const auto& file : {fs::path(hub->storeWriter()->path()), fs::path(hub->storeWriter()->path() + "-wal"),
                             world.directory.path() / "settings.ini"}) {
        if (fs::exists(file)) {
            EXPECT_EQ(test::readFile(file).find(typedKey), std::string::npos) << file;
        }
    }
}

// Each refusal is said on the status line, registers nothing and leaves no key in the keychain.
TEST_F(CustomModelTests, RefusedRegistrationsLeaveNoEndpointAndNoKey) {
    struct Case {
        const char* name;
        std::function<void()> fill;
        const char* status;
        int keychainWrites;
    };
    const Case cases[] = {
        {"a blank name",
         [&] {
             fillForm("https://models.example/v1");
             hub->set<WorkbenchField::customModelDisplayName>(" \n");
         },
         "Custom model name and ID are required", 0},
        {"no variable name",
         [&] {
             fillForm("https://models.example/v1", ModelCredentialStorage::environment);
             hub->set<WorkbenchField::customModelCredentialEnv>("  ");
         },
         "An environment variable name is required", 0},
        {"an empty key",
         [&] {
             fillForm("https://models.example/v1");
             hub->set<WorkbenchField::customModelSecretInput>("");
         },
         "A non-empty API key is required and must be saved to Keychain", 0},
        {"a locked keychain",
         [&] {
             fillForm("https://models.example/v1");
             world.keychain->setLocked(true);
         },
         "A non-empty API key is required and must be saved to Keychain", 1},
        // The key is written, then the resolver refuses plain HTTP to another host and the key goes again.
        {"plain HTTP to a remote host", [&] { fillForm("http://models.example/v1"); }, "compatible-api-url-not-allowed",
         2},
        {"a variable that holds no key",
         [&] {
             fillForm("https://models.example/v1", ModelCredentialStorage::environment);
             hub->set<WorkbenchField::customModelCredentialEnv>("UNSET_MODEL_KEY");
         },
         "selected-model-credential-missing", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.keychain->setLocked(false);
        const auto writes = world.keychain->writeCount();
        c.fill();
        EXPECT_EQ(registerForm(), c.status);
        EXPECT_TRUE(hub->state().customModels.empty());
        EXPECT_TRUE(reread().fetchUserModelEndpoints().empty());
        // Written and deleted again, or never written.
        EXPECT_EQ(world.keychain->writeCount() - writes, c.keychainWrites);
        EXPECT_EQ(hub->state().customModelSecretInput,
                  c.keychainWrites == 0 && std::string_view(c.name) == "an empty key" ? "" : typedKey)
            << "a refused form stays for the user to correct";
    }
    world.keychain->setLocked(false);
}

TEST_F(CustomModelTests, OtherBackEndsTakeNoCredentialAndAFailedSaveDeletesTheNewKey) {
    fillForm("");
    hub->set<WorkbenchField::customModelExecutionBackend>(ModelExecutionBackend::claudeCode);
    const auto writes = world.keychain->writeCount();
    EXPECT_EQ(registerForm(), "Custom model registered locally");
    ASSERT_EQ(hub->state().customModels.size(), 1u);
    EXPECT_TRUE(hub->state().customModels[0].credentialReference.isNone());
    EXPECT_FALSE(hub->state().customModels[0].baseURL.has_value());
    EXPECT_EQ(world.keychain->writeCount(), writes);

    // The row cannot be written: the key written a moment earlier is deleted again.
    failStoreCalls({"saveUserModelEndpoint"});
    fillForm("https://models.example/v1");
    EXPECT_EQ(registerForm(), "The custom model could not be saved; the registration was not applied.");
    EXPECT_EQ(hub->state().customModels.size(), 1u);
    EXPECT_EQ(world.keychain->writeCount() - writes, 2);
}

TEST_F(CustomModelTests, AReferencedEndpointStaysAndARemovedOneTakesItsKeyAlong) {
    const auto endpoint = registered();
    const auto target = endpoint.targetID();

    // Referenced by a role default, by a superseded revision of the plan history, by an agent session.
    const auto assertRefused = [&] {
        pipeline().removeCustomModel(endpoint);
        EXPECT_EQ(hub->state().statusMessage,
                  "This model is referenced by a role, plan, or locked Agent session and cannot be removed");
        EXPECT_EQ(hub->state().customModels.size(), 1u);
    };
    hub->set<WorkbenchField::roleModelBindings>(
        {RoleModelBinding::make(Uuid::random(), AgentRole::reviewer, target, hub->now())});
    assertRefused();
    hub->set<WorkbenchField::roleModelBindings>({});
    auto superseded = test::chainRevision(hub->state().taskRun.id, 2);
    superseded.state = PlanRevisionState::superseded;
    superseded.tasks[1].modelTargetID = target;
    hub->set<WorkbenchField::goalPlanHistory>({superseded});
    assertRefused();
    hub->set<WorkbenchField::goalPlanHistory>({});

    // The keychain refuses the deletion: the row is written back and the endpoint stays listed.
    world.keychain->setLocked(true);
    pipeline().removeCustomModel(endpoint);
    drainStore();
    EXPECT_EQ(hub->state().statusMessage,
              "The custom model credential could not be removed. The local endpoint was restored and remains active.");
    EXPECT_EQ(hub->state().customModels.size(), 1u);
    EXPECT_EQ(reread().fetchUserModelEndpoints().size(), 1u);
    world.keychain->setLocked(false);

    pipeline().removeCustomModel(endpoint);
    drainStore();
    EXPECT_EQ(hub->state().statusMessage, "Custom model removed from local routing and credential storage");
    EXPECT_TRUE(hub->state().customModels.empty());
    EXPECT_TRUE(reread().fetchUserModelEndpoints().empty());
    EXPECT_FALSE(storedKey(endpoint).has_value());
}

// What a failed clean-up leaves is said so that the user can repair it: an orphan key, an endpoint still
// stored, an endpoint neither stored nor keyless.
TEST_F(CustomModelTests, AFailedCleanUpSaysWhatIsLeftToRepair) {
    struct Case {
        const char* name;
        /// Makes the failure happen; returns the endpoint to remove, none for a registration.
        std::function<std::optional<UserModelEndpoint>()> arrange;
        const char* status;
        /// The endpoints listed and stored afterwards.
        std::size_t listed;
        std::size_t stored;
    };
    const Case cases[] = {
        {"a registration whose row and then whose key cannot go",
         [&]() -> std::optional<UserModelEndpoint> {
             fillForm("https://models.example/v1");
             refuseEndpointRows(true);
             *m_lockKeychainOnSave = true;
             return std::nullopt;
         },
         "The custom model was not saved, and its new Keychain credential could not be removed. Remove the orphan "
         "credential before retrying.",
         0, 0},
        {"a removal whose row cannot be deleted",
         [&]() -> std::optional<UserModelEndpoint> {
             const auto endpoint = registered();
             failStoreCalls({"deleteUserModelEndpoint"});
             return endpoint;
         },
         "The custom model could not be removed from local storage; the active routing view was not changed.", 1, 1},
        {"a removal whose key stays and whose row cannot come back",
         [&]() -> std::optional<UserModelEndpoint> {
             const auto endpoint = registered();
             refuseEndpointRows(true);
             world.keychain->setLocked(true);
             return endpoint;
         },
         "The custom model credential could not be removed, and the local endpoint could not be restored. Repair "
         "the local model record and Keychain item before retrying.",
         1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub->set<WorkbenchField::customModels>({});
        drainStore();
        test::RawDatabase(hub->storeWriter()->path()).exec("DELETE FROM user_model_endpoints;");
        const auto endpoint = c.arrange();
        if (endpoint) {
            pipeline().removeCustomModel(*endpoint);
            drainStore();
            ASSERT_TRUE(HubWorld::settle(*hub));
            EXPECT_EQ(hub->state().statusMessage, c.status);
        } else {
            EXPECT_EQ(registerForm(), c.status);
        }
        EXPECT_EQ(hub->state().customModels.size(), c.listed);
        EXPECT_EQ(reread().fetchUserModelEndpoints().size(), c.stored);
        EXPECT_FALSE(hub->state().isBusy);
        *m_lockKeychainOnSave = false;
        world.keychain->setLocked(false);
        failStoreCalls({});
        refuseEndpointRows(false);
    }
}

// Without a store nothing of the model settings changes: no key is written for a registration that could not
// be kept, and the listed endpoints and the limits stay as they are.
TEST_F(CustomModelTests, WithoutAStoreNoEndpointOrLimitChangesAndNoKeyIsWritten) {
    HubWorld storeless;
    storeless.environment.currentDirectory = project;
    storeless.environment.variables["XDG_DATA_HOME"] = storeless.directory.write("no-data", "file").string();
    auto withoutStore = storeless.bootstrap();
    ASSERT_TRUE(HubWorld::settle(*withoutStore));
    ASSERT_EQ(withoutStore->storeWriter(), nullptr);
    auto& bare = *withoutStore;
    const auto listed = UserModelEndpoint::make({.id = Uuid::random(),
                                                 .provider = ModelProvider::openRouterCompatible,
                                                 .displayName = "Listed",
                                                 .modelID = "listed",
                                                 .executionBackend = ModelExecutionBackend::openAICompatible,
                                                 .chatCompletionsURL = std::string("https://models.example/v1"),
                                                 .credentialReference = SecretReference::none()});
    bare.set<WorkbenchField::customModels>({listed});
    auto draft = bare.state().projectModelSettings;
    draft.maximumConversationTurns = 3;
    bare.set<WorkbenchField::projectModelSettingsDraft>(draft);
    bare.set<WorkbenchField::customModelProvider>(ModelProvider::openRouterCompatible);
    bare.set<WorkbenchField::customModelExecutionBackend>(ModelExecutionBackend::openAICompatible);
    bare.set<WorkbenchField::customModelDisplayName>("Team model");
    bare.set<WorkbenchField::customModelID>("team-large");
    bare.set<WorkbenchField::customModelBaseURL>("https://models.example/v1");
    bare.set<WorkbenchField::customModelCredentialStorage>(ModelCredentialStorage::keychain);
    bare.set<WorkbenchField::customModelSecretInput>(typedKey);

    const std::pair<std::function<void()>, const char*> refusals[] = {
        {[&] { bare.pipeline().registerCustomModel(); },
         "The local state store is unavailable; the custom model was not registered."},
        {[&] { bare.pipeline().removeCustomModel(listed); },
         "The local state store is unavailable; the custom model was not removed."},
        {[&] { bare.pipeline().saveProjectModelRetention(); },
         "The local state store is unavailable; the encrypted conversation retention was not changed."},
    };
    const auto before = bare.state();
    for (const auto& [act, status] : refusals) {
        SCOPED_TRACE(status);
        act();
        EXPECT_EQ(bare.state().statusMessage, status);
        auto after = bare.state();
        after.statusMessage = before.statusMessage;
        EXPECT_EQ(after, before);
        EXPECT_EQ(bare.tasks().workerCount(), 0u);
    }
    EXPECT_EQ(storeless.keychain->writeCount(), 0);
}

TEST_F(CustomModelTests, RetentionIsClampedSavedAndOnlyThenShown) {
    const auto saved = hub->state().projectModelSettings;
    auto draft = saved;
    draft.maximumConversationTurns = 0;
    draft.maximumConversationBytes = 1000;
    hub->set<WorkbenchField::projectModelSettingsDraft>(draft);
    EXPECT_TRUE(pipeline().hasUnsavedProjectModelSettings());

    failStoreCalls({"saveProjectModelSettings"});
    pipeline().saveProjectModelRetention();
    drainStore();
    EXPECT_EQ(hub->state().statusMessage,
              "The encrypted conversation retention could not be saved; the active settings were not changed.");
    EXPECT_EQ(hub->state().projectModelSettings, saved);
    EXPECT_EQ(hub->state().projectModelSettingsDraft, draft);

    failStoreCalls({});
    pipeline().saveProjectModelRetention();
    drainStore();
    EXPECT_EQ(hub->state().statusMessage, "Encrypted API conversation retention saved locally");
    EXPECT_EQ(hub->state().projectModelSettings.maximumConversationTurns, 1);
    EXPECT_EQ(hub->state().projectModelSettings.maximumConversationBytes, 65'536);
    EXPECT_EQ(hub->state().projectModelSettings.id, saved.id);
    EXPECT_EQ(hub->state().projectModelSettingsDraft, hub->state().projectModelSettings);
    EXPECT_FALSE(pipeline().hasUnsavedProjectModelSettings());
    const auto stored = reread().fetchProjectModelSettings();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], hub->state().projectModelSettings);
}

// A run in the selected project gets the saved limits even while the draft differs; a run in another
// project without saved limits gets the defaults, read from that project's own store.
TEST_F(CustomModelTests, ARunGetsTheSavedLimitsOfItsOwnProject) {
    auto draft = hub->state().projectModelSettings;
    draft.maximumConversationTurns = 77;
    hub->set<WorkbenchField::projectModelSettingsDraft>(draft);
    std::optional<ProjectModelSettings> selected;
    pipeline().projectModelSettingsForExecution(project + "/.", false,
                                                [&](ProjectModelSettings settings) { selected = settings; });
    ASSERT_TRUE(selected.has_value()) << "the selected project's limits are given at once";
    EXPECT_EQ(*selected, hub->state().projectModelSettings);

    const auto other = world.makeRepository("other");
    std::optional<ProjectModelSettings> theirs;
    pipeline().projectModelSettingsForExecution(other, false,
                                                [&](ProjectModelSettings settings) { theirs = settings; });
    ASSERT_TRUE(test::processEventsUntil([&] { return theirs.has_value(); }));
    EXPECT_EQ(theirs->maximumConversationTurns, 20);
    EXPECT_EQ(theirs->maximumConversationBytes, 262'144);
}

}  // namespace
}  // namespace tolvarine
