// The routing panel's registration form, endpoint rows and history retention against the real hub: "Add"
// registers the form's endpoint and empties the six texts it names while the pickers and steppers keep
// theirs, a refused registration changes only the status line, the trash button removes an endpoint at once
// unless it is in use, and the retention's save follows the draft.
#include "PanelProbe.hpp"
#include "PanelWorld.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchSecureField.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/CustomModelEndpointRow.hpp"
#include "panels/ModelHistoryRetention.hpp"
#include "panels/ModelRoutingView.hpp"
#include "panels/PanelStepper.hpp"
#include "state/TaskPipelineController.hpp"

#include <QComboBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::shownIn;

// Drives a ModelRoutingView built on a real hub with clicks and key events, then reads back both
// the hub's state and the widgets. Input goes from a widget, or straight from hub().set, into the
// form's fields, and a later refresh carries it to the other widgets, so tests pump events before
// reading those. Registering, removing and saving end on the store writer, so these steps wait for
// a status text and settle the hub before looking at the result. The fixture builds a new world
// and view for every test, so no endpoint carries over.
class ModelRoutingFormTest : public testing::Test {
protected:
    // hub() can be called in the initializer because world is declared before view and so already
    // exists. The window is shown before events are pumped, since the focus and visibility checks
    // need a window on screen.
    ModelRoutingFormTest() : view(new ModelRoutingView(hub(), &world.window)) {
        world.window.show();
        test::processPendingEvents();
    }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    // Finds a widget by type and object name. EXPECT is used because ASSERT cannot return from a
    // function with a result; the name in the message tells which lookup failed.
    template <typename Widget>
    Widget* child(const char* name) const {
        auto* found = view->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Sends real key events, so the editor's own change handling carries the text to the hub. Keys
    // add to what the field holds, so the tests call this on empty fields.
    void type(const char* field, const char* text) {
        auto* editor = child<WorkbenchTextField>(field)->editor();
        editor->setFocus();
        QTest::keyClicks(editor, text);
    }
    /// Waits for the registration or removal on the store writer.
    void waitForStatus(std::string_view status) {
        // The condition reads the state again on each pass. A timeout prints the status actually
        // reached, which often names the cause. Settling follows, so callers look at rows once the
        // hub is quiet.
        ASSERT_TRUE(test::processEventsUntil([&] { return hub().state().statusMessage == status; }))
            << hub().state().statusMessage;
        test::HubWorld::settle(hub());
    }
    // The sign picks the key and the size gives the count: 2 sends Key_Up twice, -1 sends Key_Down
    // once, 0 sends nothing. Events are pumped once at the end, so the refresh follows the last
    // step.
    void step(PanelStepper& stepper, int steps) {
        stepper.setFocus();
        for (int index = 0; index < std::abs(steps); ++index) {
            QTest::keyClick(&stepper, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
        }
        test::processPendingEvents();
    }

    test::PanelWorld world;
    ModelRoutingView* view;
};

TEST_F(ModelRoutingFormTest, AddRegistersTheEndpointAndEmptiesOnlyTheSixTexts) {
    // Refused: nothing but the status line changes, and "Add" stays enabled.
    view->addButton()->click();
    // The form is still empty here, so both required texts are missing. The refusal can be read
    // straight after the click, without a wait for the store writer.
    EXPECT_EQ(hub().state().statusMessage, "Custom model name and ID are required");
    EXPECT_TRUE(view->addButton()->isEnabled());
    EXPECT_TRUE(hub().state().customModels.empty());
    EXPECT_FALSE(shownIn(view->endpointBlock(), world.window));

    hub().set<WorkbenchField::customModelExecutionBackend>(ModelExecutionBackend::openAICompatible);
    hub().set<WorkbenchField::customModelCredentialStorage>(ModelCredentialStorage::keychain);
    hub().set<WorkbenchField::customModelReasoningEffort>(ReasoningEffort::high);
    hub().set<WorkbenchField::customModelCostTier>(ModelCostTier::low);
    hub().set<WorkbenchField::customModelLatencyTier>(ModelLatencyTier::fast);
    // Typed while the storage was the environment's, then left behind.
    hub().set<WorkbenchField::customModelCredentialEnv>("TEAM_KEY");
    // The secret field shows only for keychain storage, so the refresh must run before the field
    // can take focus below.
    test::processPendingEvents();
    type("customModelDisplayName", "Team model");
    type("customModelID", "team-1");
    type("customModelBaseURL", "https://models.example/v1");
    type("customModelNotes", "for reviews");
    // type() looks up WorkbenchTextField children, so this other kind of field gets its focus and
    // keys directly.
    view->secretField()->setFocus();
    QTest::keyClicks(view->secretField(), "sk-team-key");
    step(*view->contextWindowStepper(), 2);
    const auto window = hub().state().customModelContextWindowTokens;
    // Two steps take 12,000 to 14,048. The start is no multiple of 1,024, so this also shows that
    // a step adds to the current value and does not snap to a grid.
    EXPECT_EQ(window, 12'000 + 2 * 1'024);

    view->addButton()->click();
    waitForStatus("Custom model registered locally");
    const auto& state = hub().state();
    // The environment name is among the six although the endpoint was registered with keychain
    // storage, so emptying does not depend on the storage chosen.
    for (const auto* text : {&state.customModelDisplayName, &state.customModelID, &state.customModelBaseURL,
                             &state.customModelCredentialEnv, &state.customModelSecretInput, &state.customModelNotes}) {
        EXPECT_EQ(*text, "");
    }
    EXPECT_EQ(state.customModelExecutionBackend, ModelExecutionBackend::openAICompatible);
    EXPECT_EQ(state.customModelCredentialStorage, ModelCredentialStorage::keychain);
    EXPECT_EQ(state.customModelReasoningEffort, ReasoningEffort::high);
    EXPECT_EQ(state.customModelCostTier, ModelCostTier::low);
    EXPECT_EQ(state.customModelLatencyTier, ModelLatencyTier::fast);
    EXPECT_EQ(state.customModelContextWindowTokens, window);
    // The hub's field was checked above; this checks that the emptied text also reached the editor
    // through the refresh.
    EXPECT_EQ(child<WorkbenchTextField>("customModelDisplayName")->text(), "");
    EXPECT_EQ(view->contextWindowStepper()->labelSource(), "Context " + std::to_string(window));

    ASSERT_EQ(view->endpointRows().size(), 1u);
    const auto* row = view->endpointRows()[0];
    EXPECT_TRUE(shownIn(view->endpointBlock(), world.window));
    EXPECT_EQ(row->name()->fullText(), "Team model");
    // The test sets no provider. Reading it from the form after registration gives the registered
    // one because that picker keeps its value too.
    EXPECT_EQ(row->model()->fullText(),
              QString::fromStdString(std::string(enumName(state.customModelProvider)) + " / team-1"));
    EXPECT_EQ(row->backend()->text(), "openAICompatible · Keychain");
    EXPECT_EQ(view->secretField()->text(), "") << "the key went to the keyring only";
    EXPECT_EQ(row->trashButton()->accessibleName(), "Remove custom model Team model");
}

TEST_F(ModelRoutingFormTest, TheEndpointRowsCaptionsAndTheTrashButtonRemoveAtOnceUnlessInUse) {
    // The caption depends on the kind of reference: an environment reference shows its variable
    // name, a keychain one hides its service and account, and an empty one reads "no auth".
    const struct {
        SecretReference reference;
        ModelExecutionBackend backend;
        const char* caption;
    } rows[] = {{SecretReference::environment("OPENAI_API_KEY"), ModelExecutionBackend::openAICompatible,
                 "openAICompatible · env:OPENAI_API_KEY"},
                {SecretReference::keychain("com.tolvarine.model-endpoint", "a"),
                 ModelExecutionBackend::openAICompatible, "openAICompatible · Keychain"},
                {SecretReference{}, ModelExecutionBackend::codexAppServer, "codexAppServer · no auth"}};
    for (const auto& row : rows) {
        UserModelEndpoint endpoint;
        endpoint.executionBackend = row.backend;
        endpoint.credentialReference = row.reference;
        EXPECT_EQ(CustomModelEndpointRow::backendCaption(endpoint), row.caption);
    }

    // A non-compatible back end registers without a credential, whatever the storage picker shows.
    hub().set<WorkbenchField::customModelExecutionBackend>(ModelExecutionBackend::codexAppServer);
    hub().set<WorkbenchField::customModelCredentialStorage>(ModelCredentialStorage::keychain);
    hub().set<WorkbenchField::customModelDisplayName>("Local Codex");
    hub().set<WorkbenchField::customModelID>("gpt-local");
    view->addButton()->click();
    waitForStatus("Custom model registered locally");
    ASSERT_EQ(view->endpointRows().size(), 1u);
    EXPECT_EQ(view->endpointRows()[0]->backend()->text(), "codexAppServer · no auth");
    // A copy, because the hub's list is empty by the time the id is checked at the end.
    const auto endpoint = hub().state().customModels.at(0);

    // In use by the implementer's default: the list stays as it was.
    const auto target = hub().pipeline().compatibleModelTargets(AgentRole::implementer);
    // The target's id is looked up by display name, not built by hand. The iterator points into
    // the local vector, which must outlive its uses below.
    const auto used = std::find_if(target.begin(), target.end(), [&](const ModelTarget& candidate) {
        return candidate.displayName == "Local Codex";
    });
    ASSERT_NE(used, target.end());
    hub().pipeline().setRoleModelTarget(AgentRole::implementer, used->id);
    // The default is stored asynchronously. Clicking the trash button before it is in place would
    // find the endpoint free and remove it.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return hub().pipeline().roleModelTargetID(AgentRole::implementer) == used->id; }));
    test::HubWorld::settle(hub());
    view->endpointRows()[0]->trashButton()->click();
    test::processPendingEvents();
    EXPECT_EQ(hub().state().statusMessage,
              "This model is referenced by a role, plan, or locked Agent session and cannot be removed");
    EXPECT_EQ(view->endpointRows().size(), 1u);

    // Free again: removed at once, with no question asked.
    hub().pipeline().setRoleModelTarget(AgentRole::implementer, std::nullopt);
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().pipeline().roleModelTargetID(AgentRole::implementer); }));
    test::HubWorld::settle(hub());
    // The row is fetched from the view again after the refreshes, so no pointer to an earlier row
    // is relied on.
    view->endpointRows()[0]->trashButton()->click();
    waitForStatus("Custom model removed from local routing and credential storage");
    EXPECT_TRUE(view->endpointRows().empty());
    EXPECT_FALSE(shownIn(view->endpointBlock(), world.window));
    EXPECT_NE(endpoint.id, Uuid{});
}

TEST_F(ModelRoutingFormTest, RetentionSavesOnlyAChangedDraftAndShowsWhatIsApplied) {
    auto* retention = view->retention();
    // A copy of the settings before any step, so that later checks compare with the old values
    // after the hub has changed.
    const auto saved = hub().state().projectModelSettings;
    EXPECT_EQ(retention->applied()->text().toStdString(), ModelHistoryRetention::appliedCaption(saved));
    EXPECT_FALSE(retention->saveButton()->isEnabled());
    EXPECT_FALSE(shownIn(retention->unsaved(), world.window));

    // A step changes the draft: save enabled, "Unsaved changes" in orange; stepping back undoes both, unsaved.
    step(*retention->turns(), 1);
    EXPECT_EQ(hub().state().projectModelSettingsDraft.maximumConversationTurns, saved.maximumConversationTurns + 1);
    EXPECT_TRUE(retention->saveButton()->isEnabled());
    EXPECT_TRUE(shownIn(retention->unsaved(), world.window));
    step(*retention->turns(), -1);
    // Save follows from comparing the draft with the saved settings, not from whether a stepper
    // was touched: one turn up and one down gives the saved number again, and the button turns
    // off.
    EXPECT_FALSE(retention->saveButton()->isEnabled());
    EXPECT_FALSE(shownIn(retention->unsaved(), world.window));

    // The bytes move by 64 KiB and read in whole KiB; the ends hold.
    retention->bytes()->showValue(65'536);
    EXPECT_EQ(retention->bytes()->labelSource(), "Bytes 64 KiB");
    // 65,536 is the lower end, so a step down leaves it unchanged.
    step(*retention->bytes(), -1);
    EXPECT_EQ(retention->bytes()->value(), 65'536);
    retention->bytes()->showValue(4'194'304);
    EXPECT_EQ(retention->bytes()->labelSource(), "Bytes 4096 KiB");
    step(*retention->bytes(), -1);
    // The step starts from the value just shown: 4,194,304 - 65,536 = 4,128,768 bytes, which is
    // the 4032 KiB of the caption below. The turns in that caption are the old ones, as their step
    // was taken back.
    EXPECT_EQ(hub().state().projectModelSettingsDraft.maximumConversationBytes, 4'194'304 - 65'536);
    retention->saveButton()->click();
    waitForStatus("Encrypted API conversation retention saved locally");
    EXPECT_EQ(hub().state().projectModelSettings.maximumConversationBytes, 4'194'304 - 65'536);
    EXPECT_EQ(retention->applied()->text().toStdString(),
              "Applied: " + std::to_string(saved.maximumConversationTurns) + " turns · 4032 KiB");
    EXPECT_FALSE(retention->saveButton()->isEnabled());

    // The context window's stepper keeps to 1,024 ... 2,000,000.
    auto* context = view->contextWindowStepper();
    EXPECT_EQ(context->minimum(), 1'024);
    EXPECT_EQ(context->maximum(), 2'000'000);
    EXPECT_EQ(context->singleStep(), 1'024);
    hub().set<WorkbenchField::customModelContextWindowTokens>(131'072);
    test::processPendingEvents();
    EXPECT_EQ(context->labelSource(), "Context 131072");
}

// Refreshes that refill the form's pickers and steppers with other values call no setter: only the user's pick
// or step reaches the hub.
TEST_F(ModelRoutingFormTest, RefreshesOfTheFormsPickersAndSteppersCallNoSetter) {
    for (int round = 0; round < 10; ++round) {
        // Storage and effort swap between two values and both numbers grow each round, so every
        // refresh has new values to put in the widgets. The four sets share one turn and must lead
        // to one refresh.
        const auto outcome = test::refreshesAfter(hub(), *view, [&] {
            hub().set<WorkbenchField::customModelCredentialStorage>(round % 2 ? ModelCredentialStorage::keychain
                                                                              : ModelCredentialStorage::none);
            hub().set<WorkbenchField::customModelReasoningEffort>(round % 2 ? ReasoningEffort::low
                                                                            : ReasoningEffort::high);
            hub().set<WorkbenchField::customModelContextWindowTokens>(4'096 * (round + 1));
            // Changing a copy of the current draft keeps its other settings, so only the turns
            // differ.
            auto draft = hub().state().projectModelSettingsDraft;
            draft.maximumConversationTurns = 10 + round;
            hub().set<WorkbenchField::projectModelSettingsDraft>(draft);
        });
        EXPECT_EQ(outcome.refreshes, 1) << round;
        // A widget that answered its own refill by calling a setter would count here as a later
        // hub change. The values read below prove that the refill did happen.
        EXPECT_EQ(outcome.laterHubChanges, 0) << round;
        EXPECT_EQ(view->contextWindowStepper()->value(), 4'096 * (round + 1));
        EXPECT_EQ(view->retention()->turns()->value(), 10 + round);
    }
}

}  // namespace
}  // namespace tolvarine
