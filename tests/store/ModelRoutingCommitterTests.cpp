/*
 * Runs the model committers against a real SQLite file and an in-memory keychain, checking which
 * typed failure each reports and what remains afterwards. The fixture owns the store, the keychain
 * and the helpers; triggers written through RawDatabase make chosen writes fail, and a scripted
 * deletion can take the keychain's place. A failure code alone would not show whether row and key
 * still agree, so tests also read back rows, look up keys or count deletion calls. A trigger stays
 * until its test ends, so rows that must exist beforehand are saved before the refusal is
 * installed.
 */
#include "store/LocalSQLiteStore.hpp"

#include "InMemoryKeychainStore.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "models/CustomModelRegistrationCommitter.hpp"
#include "models/CustomModelRemovalCommitter.hpp"
#include "models/ProjectModelSettingsCommitter.hpp"
#include "models/RoleModelBindingCommitter.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

constexpr std::string_view endpointService = "com.tolvarine.model-endpoint";

/// Expects `body` to throw exactly `failure`, with its fixed message.
template <typename Failure, typename Body>
void expectFailure(Body&& body, Failure failure) {
    // A body that returns normally runs into ADD_FAILURE, so a missing throw fails the test. An
    // exception that is not this Failure's error type passes through to GoogleTest, which reports
    // it as a failure too.
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const ModelPersistenceError<Failure>& error) {
        EXPECT_EQ(error.failure(), failure);
        // Wrapping what() in std::string compares characters, not the address of a C string.
        EXPECT_EQ(std::string(error.what()), persistenceMessage(failure));
    }
}

/// A keychain deletion that answers as told and counts its calls.
struct CountingDeletion {
    // The value handed back as the deletion's result: true says the key is gone, false says it is
    // still there.
    bool answer = true;
    int calls = 0;
    KeychainCredentialDeletion operation() {
        // The lambda captures this, so the struct must outlive the returned operation. Copies of
        // the operation still count on this one object, which is why a test can read calls after
        // the commit.
        return [this](std::string_view, std::string_view) {
            ++calls;
            return answer;
        };
    }
};

// GoogleTest builds a new instance for each test, so rows, keys and triggers never carry over.
// Member order matters: path needs directory and store needs path, and in reverse order the store
// is destroyed before the directory.
class ModelRoutingCommitters : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    std::filesystem::path path = directory.path() / "tolvarine.sqlite";
    LocalSQLiteStore store{path.string()};
    InMemoryKeychainStore keychain;

    void refuse(const std::string& event, const std::string& table) const {
        // The trigger is part of the database schema, not temporary, so it also applies to the
        // connection held by store. Both arguments are pasted into the SQL and the trigger name:
        // INSERT on role_model_bindings becomes refuse_role_model_bindings_INSERT, so refusals for
        // several tables can coexist. ABORT undoes the statement that fired it and surfaces as an
        // error.
        RawDatabase(path).exec("CREATE TRIGGER refuse_" + table + "_" + event + " BEFORE " + event + " ON " + table +
                               " BEGIN SELECT RAISE(ABORT, 'forced failure'); END;");
    }

    /// An endpoint whose new key the registering operation has just saved.
    UserModelEndpoint keyedEndpoint() {
        // The id is drawn first because the keychain account is derived from it.
        const auto id = Uuid::random();
        auto endpoint = UserModelEndpoint::make({.id = id,
                                                 .provider = ModelProvider::openAI,
                                                 .displayName = "Gateway",
                                                 .modelID = "gpt-test",
                                                 .baseURL = "https://gateway.example.com"});
        // The reference comes from the endpoint itself; the expectation below pins it to the
        // service name and the lower-case id. The key must be saved under that same pair, or
        // hasKey could not find it.
        endpoint.credentialReference = endpoint.workbenchKeychainCredential();
        EXPECT_EQ(endpoint.credentialReference,
                  SecretReference::keychain(std::string(endpointService), lowercased(id.text())));
        keychain.save("sk-test-secret", endpointService, lowercased(id.text()));
        return endpoint;
    }

    // Looks the key up through the endpoint's own reference, so it tells only whether something
    // resolves there and does not compare the secret.
    bool hasKey(const UserModelEndpoint& endpoint) const {
        return keychain.resolve(endpoint.credentialReference).has_value();
    }
};

TEST_F(ModelRoutingCommitters, BindingAndSettingsCommitsSaveOrReportWithoutChangingTheStore) {
    // Both bindings are for the reviewer role but have different ids. If a failed commit of the
    // second one got through, the final fetch would show it.
    const auto previous = RoleModelBinding::make(Uuid::random(), AgentRole::reviewer, "custom:a", fixtureTime);
    const auto next = RoleModelBinding::make(Uuid::random(), AgentRole::reviewer, "custom:b", fixtureTime);
    EXPECT_EQ(RoleModelBindingCommitter().commit(previous, &store), previous);
    expectFailure([&] { RoleModelBindingCommitter().commit(next, nullptr); },
                  RoleModelBindingPersistenceFailure::stateStoreUnavailable);

    const auto settings = ProjectModelSettings::make(Uuid::random(), 5, 70'000, fixtureTime);
    EXPECT_EQ(ProjectModelSettingsCommitter().commit(settings, &store), settings);
    expectFailure([&] { ProjectModelSettingsCommitter().commit(ProjectModelSettings::defaults(fixtureTime), nullptr); },
                  ProjectModelSettingsPersistenceFailure::stateStoreUnavailable);

    // Installed only now, because the earlier commits had to store their rows. From here on an
    // insert into either table fails.
    refuse("INSERT", "role_model_bindings");
    refuse("INSERT", "project_model_settings");
    expectFailure([&] { RoleModelBindingCommitter().commit(next, &store); },
                  RoleModelBindingPersistenceFailure::bindingSaveFailed);
    expectFailure([&] { ProjectModelSettingsCommitter().commit(ProjectModelSettings::defaults(fixtureTime), &store); },
                  ProjectModelSettingsPersistenceFailure::settingsSaveFailed);
    // The rows saved at the start must survive the refused saves, so nothing cleared to make room
    // for a replacement may stay cleared.
    EXPECT_EQ(store.fetchRoleModelBindings(), std::vector{previous});
    EXPECT_EQ(store.fetchProjectModelSettings(), std::vector{settings});
}

TEST_F(ModelRoutingCommitters, RegistrationWritesTheEndpointAndKeepsItsKey) {
    const auto endpoint = keyedEndpoint();
    // The true argument marks the key as created by this registration, which makes it a candidate
    // for cleanup. Success must not trigger that cleanup.
    EXPECT_EQ(CustomModelRegistrationCommitter().commit(endpoint, &store, true, keychainCredentialDeletion(keychain)),
              endpoint);
    EXPECT_EQ(store.fetchUserModelEndpoints(), std::vector{endpoint});
    EXPECT_TRUE(hasKey(endpoint));
}

TEST_F(ModelRoutingCommitters, AFailedRegistrationRemovesOnlyTheKeyItCreated) {
    using Failure = CustomModelRegistrationPersistenceFailure;
    // One row of the table below. created goes to the committer as its third argument, and
    // deletionAnswer matters only where expectedCalls is 1.
    struct Case {
        const char* name;
        bool withStore;
        bool created;
        bool environmentCredential;
        bool deletionAnswer;
        int expectedCalls;
        Failure expected;
    };
    // The deletion is called only when the key was created here and the credential is a keychain
    // item. If it is called and answers false, credentialCleanupFailed replaces the original
    // failure: in "write fails, key stays" the insert is refused, one call returns false, and the
    // cleanup failure is reported instead of endpointSaveFailed.
    const Case cases[] = {
        {"no store, new key removed", false, true, false, true, 1, Failure::stateStoreUnavailable},
        {"no store, key stays", false, true, false, false, 1, Failure::credentialCleanupFailed},
        {"write fails, new key removed", true, true, false, true, 1, Failure::endpointSaveFailed},
        {"write fails, key stays", true, true, false, false, 1, Failure::credentialCleanupFailed},
        {"write fails, key not created here", true, false, false, false, 0, Failure::endpointSaveFailed},
        {"no store, key not created here", false, false, false, false, 0, Failure::stateStoreUnavailable},
        {"environment variable", true, true, true, false, 0, Failure::endpointSaveFailed},
    };
    // Makes the cases that do have a store fail at the write; the others fail for want of a store.
    refuse("INSERT", "user_model_endpoints");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto endpoint = keyedEndpoint();
        // Swapped in after the key was saved, with created still true, so zero calls show that the
        // kind of reference alone rules out a deletion.
        if (c.environmentCredential) endpoint.credentialReference = SecretReference::environment("GATEWAY_KEY");
        CountingDeletion deletion{c.deletionAnswer};
        expectFailure(
            [&] {
                CustomModelRegistrationCommitter().commit(endpoint, c.withStore ? &store : nullptr, c.created,
                                                          deletion.operation());
            },
            c.expected);
        EXPECT_EQ(deletion.calls, c.expectedCalls);
    }
    EXPECT_TRUE(store.fetchUserModelEndpoints().empty());
}

TEST_F(ModelRoutingCommitters, AFailedRegistrationDeletesTheNewKeyFromTheKeychain) {
    refuse("INSERT", "user_model_endpoints");
    const auto removed = keyedEndpoint();
    expectFailure(
        [&] { CustomModelRegistrationCommitter().commit(removed, &store, true, keychainCredentialDeletion(keychain)); },
        CustomModelRegistrationPersistenceFailure::endpointSaveFailed);
    EXPECT_FALSE(hasKey(removed));

    // Same refused insert, but created is false: the key existed before this registration and has
    // to outlive its failure.
    const auto kept = keyedEndpoint();
    expectFailure(
        [&] { CustomModelRegistrationCommitter().commit(kept, &store, false, keychainCredentialDeletion(keychain)); },
        CustomModelRegistrationPersistenceFailure::endpointSaveFailed);
    EXPECT_TRUE(hasKey(kept));

    // A keyring that refuses deletions (locked, prompt dismissed, no D-Bus).
    InMemoryKeychainStore refusing;
    // Locking makes the deletion fail, so the cleanup failure is reported even though the missing
    // store came first.
    refusing.setLocked(true);
    expectFailure(
        [&] { CustomModelRegistrationCommitter().commit(kept, nullptr, true, keychainCredentialDeletion(refusing)); },
        CustomModelRegistrationPersistenceFailure::credentialCleanupFailed);
}

TEST_F(ModelRoutingCommitters, ADeletionThatThrowsOrIsMissingCountsAsAKeyLeftBehind) {
    const auto endpoint = keyedEndpoint();
    // The explicit bool is needed: a lambda that only throws would be deduced as returning void,
    // which cannot supply the expected answer.
    const KeychainCredentialDeletion throwing = [](std::string_view, std::string_view) -> bool {
        throw std::runtime_error("keyring gone");
    };
    // The second entry is an empty operation. Both must end in the typed cleanup failure, with
    // neither the runtime_error nor a bad call escaping from the committer.
    for (const auto& deletion : {throwing, KeychainCredentialDeletion{}}) {
        expectFailure([&] { CustomModelRegistrationCommitter().commit(endpoint, nullptr, true, deletion); },
                      CustomModelRegistrationPersistenceFailure::credentialCleanupFailed);
    }
}

TEST_F(ModelRoutingCommitters, RemovalDeletesTheRowThenTheKey) {
    const auto endpoint = keyedEndpoint();
    store.saveUserModelEndpoint(endpoint);
    EXPECT_EQ(CustomModelRemovalCommitter().commit(endpoint, &store, keychainCredentialDeletion(keychain)), endpoint);
    EXPECT_TRUE(store.fetchUserModelEndpoints().empty());
    EXPECT_FALSE(hasKey(endpoint));

    // The key is already gone: the removal still succeeds.
    store.saveUserModelEndpoint(endpoint);
    // The first removal took row and key, and only the row was saved again. A key that is already
    // absent therefore has to count as deleted.
    EXPECT_EQ(CustomModelRemovalCommitter().commit(endpoint, &store, keychainCredentialDeletion(keychain)), endpoint);
    EXPECT_TRUE(store.fetchUserModelEndpoints().empty());

    // An environment variable, or a keychain item the workbench did not save for this endpoint (another
    // program's, another endpoint's), is never touched.
    const SecretReference untouchable[] = {
        SecretReference::environment("GATEWAY_KEY"),
        SecretReference::keychain("org.example.other-program", lowercased(endpoint.id.text())),
        SecretReference::keychain(std::string(endpointService), "another-endpoint"),
        SecretReference::none(),
    };
    // The references miss in different ways: not a keychain item, wrong service, wrong account, no
    // credential at all.
    for (const auto& reference : untouchable) {
        auto other = endpoint;
        other.credentialReference = reference;
        store.saveUserModelEndpoint(other);
        // Answers false on purpose: had the committer asked, the removal would have failed, so
        // success and the zero count support each other.
        CountingDeletion deletion{false};
        EXPECT_EQ(CustomModelRemovalCommitter().commit(other, &store, deletion.operation()), other);
        EXPECT_EQ(deletion.calls, 0);
        EXPECT_TRUE(store.fetchUserModelEndpoints().empty());
    }
}

TEST_F(ModelRoutingCommitters, AFailedRemovalLeavesRowAndKeyTogetherWhereItCan) {
    using Failure = CustomModelRemovalPersistenceFailure;
    const auto endpoint = keyedEndpoint();
    store.saveUserModelEndpoint(endpoint);
    // A keyring that refuses deletions (locked, prompt dismissed, no D-Bus).
    InMemoryKeychainStore refusing;
    refusing.setLocked(true);

    // No store: nothing deleted, not even the key.
    CountingDeletion untouched;
    // Without a store the row cannot be removed, so the key must not be asked for either; the call
    // count proves it.
    expectFailure([&] { CustomModelRemovalCommitter().commit(endpoint, nullptr, untouched.operation()); },
                  Failure::stateStoreUnavailable);
    EXPECT_EQ(untouched.calls, 0);

    // The key stays: the row is written again.
    expectFailure([&] { CustomModelRemovalCommitter().commit(endpoint, &store, keychainCredentialDeletion(refusing)); },
                  Failure::credentialDeleteFailed);
    // The row is deleted before the key is tried, so a refused key deletion has to put it back,
    // equal to the original.
    EXPECT_EQ(store.fetchUserModelEndpoints(), std::vector{endpoint});
    EXPECT_TRUE(hasKey(endpoint));

    // The key stays and the row cannot be written again.
    refuse("INSERT", "user_model_endpoints");
    expectFailure([&] { CustomModelRemovalCommitter().commit(endpoint, &store, keychainCredentialDeletion(refusing)); },
                  Failure::endpointRestoreFailed);
    // Here row and key end up apart, which is why this outcome has a failure value of its own.
    EXPECT_TRUE(store.fetchUserModelEndpoints().empty());
    EXPECT_TRUE(hasKey(endpoint));
}

TEST_F(ModelRoutingCommitters, ARowThatCannotBeDeletedLeavesTheKeyAlone) {
    const auto endpoint = keyedEndpoint();
    store.saveUserModelEndpoint(endpoint);
    refuse("DELETE", "user_model_endpoints");
    CountingDeletion deletion;
    expectFailure([&] { CustomModelRemovalCommitter().commit(endpoint, &store, deletion.operation()); },
                  CustomModelRemovalPersistenceFailure::endpointDeleteFailed);
    // Zero calls show the order: the key is not tried until the row is gone. The other way round,
    // a refused row deletion would leave an endpoint without its key.
    EXPECT_EQ(deletion.calls, 0);
    EXPECT_EQ(store.fetchUserModelEndpoints(), std::vector{endpoint});
    EXPECT_TRUE(hasKey(endpoint));
}

}  // namespace
