// The cloud access panel over the real desktop keyring (the private one of with-test-keyring.sh): its
// credential row and sync button read the controller's kept answer, so twenty refreshes ask the keyring
// nothing after the first answer; a new project id, a save and an activation of the window each ask once.
// libsecret's headers first: Qt's keyword macros ("signals") would break glib's.
#include "foundation/LibsecretKeychainStore.hpp"

#include "HubWorld.hpp"
#include "PanelProbe.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchSecureField.hpp"
#include "panels/SyncStatusView.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace tolvarine {
namespace {

/// The real keyring, counting every read that reaches it.
class CountingKeyring final : public KeychainSecretStore {
public:
    std::optional<std::string> resolve(const SecretReference& reference) const override {
        ++reads;
        return m_keyring.resolve(reference);
    }
    Lookup lookup(std::string_view service, std::string_view account) const override {
        ++reads;
        return m_keyring.lookup(service, account);
    }
    AddOutcome addIfAbsent(std::string_view value, std::string_view service, std::string_view account) override {
        return m_keyring.addIfAbsent(value, service, account);
    }
    bool save(std::string_view value, std::string_view service, std::string_view account) override {
        return m_keyring.save(value, service, account);
    }
    bool deleteItem(std::string_view service, std::string_view account) override {
        return m_keyring.deleteItem(service, account);
    }

    mutable std::atomic<int> reads = 0;

private:
    LibsecretKeychainStore m_keyring;
};

class SyncStatusViewKeyring : public testing::Test {
protected:
    void SetUp() override {
        // Only ever against the private keyring of with-test-keyring.sh, never the user's own.
        if (std::getenv("TOLVARINE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "run through with-test-keyring.sh";
        world.environment.currentDirectory = world.makeRepository("synced");
        auto platform = world.platform();
        platform.keychain = keyring;
        hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
        ASSERT_TRUE(test::HubWorld::settle(*hub));
        view = new SyncStatusView(*hub, &window);
        window.show();
        view->disclosure()->click();
        test::processPendingEvents();
    }

    /// Twenty changes of fields the panel shows, each in a turn of its own: how many keyring reads they cost.
    int readsOfTwentyRefreshes() {
        const int before = keyring->reads;
        const int refreshes = view->refreshCount();
        for (int step = 0; step < 20; ++step) {
            hub->set<WorkbenchField::syncBaseURL>("https://sync.example/v" + std::to_string(step));
            hub->set<WorkbenchField::statusMessage>("Step " + std::to_string(step));
            test::processPendingEvents();
        }
        EXPECT_EQ(view->refreshCount() - refreshes, 20);
        return keyring->reads - before;
    }

    test::HubWorld world;
    std::shared_ptr<CountingKeyring> keyring = std::make_shared<CountingKeyring>();
    std::unique_ptr<WorkbenchViewModel> hub;
    QWidget window;
    SyncStatusView* view = nullptr;
};

TEST_F(SyncStatusViewKeyring, RefreshesReadTheKeptAnswerUntilAnIdEditASaveOrAnActivation) {
    // No project id: the keyring is never asked.
    EXPECT_EQ(readsOfTwentyRefreshes(), 0);

    const int beforeID = keyring->reads;
    view->projectField()->setFocus();
    QTest::keyClicks(view->projectField(), "panel-project");
    test::processPendingEvents();
    const int askedForID = keyring->reads - beforeID;
    EXPECT_GE(askedForID, 1) << "a new id is asked about";
    EXPECT_EQ(view->credentialRow()->value()->text(), "missing");
    EXPECT_EQ(readsOfTwentyRefreshes(), 0);

    view->secretField()->setFocus();
    QTest::keyClicks(view->secretField(), "panel-secret-4b1f");
    const int beforeSave = keyring->reads;
    view->saveButton()->click();
    test::processPendingEvents();
    EXPECT_EQ(hub->state().statusMessage, "Cloud sync configuration saved; the secret is stored in Keychain");
    EXPECT_EQ(keyring->reads - beforeSave, askedForID) << "asked again once after the save";
    EXPECT_EQ(view->secretField()->text(), "");
    EXPECT_EQ(view->credentialRow()->value()->text(), "available");
    EXPECT_TRUE(view->syncButton()->isEnabled());
    EXPECT_EQ(readsOfTwentyRefreshes(), 0);

    // Another window had the focus: the keyring may have changed, so activation asks once.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    test::processPendingEvents();
    const int beforeActivation = keyring->reads;
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    test::processPendingEvents();
    EXPECT_EQ(keyring->reads - beforeActivation, askedForID);
    EXPECT_EQ(readsOfTwentyRefreshes(), 0);
}

}  // namespace
}  // namespace tolvarine
