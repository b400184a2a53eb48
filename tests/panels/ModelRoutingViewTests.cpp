// The model routing panel against the real hub: a card per route, the deterministic roles locked, the role
// pickers on the role's default or Auto, the user's pick saved as the role's default, the custom model form's
// credential field following its storage; and no refresh of the model pickers, however often the routes and
// bindings change, ever calls a setter.
#include "PanelProbe.hpp"
#include "PanelWorld.hpp"
#include "PlanFixtures.hpp"

#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchSecureField.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "models/ModelRoute.hpp"
#include "panels/KnowledgeAndPlanView.hpp"
#include "panels/ModelRoutingView.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PlanRevisionSection.hpp"
#include "state/TaskPipelineController.hpp"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::childShown;
using test::childText;

// Checks the routing panel from both ends: what the hub's routes, bindings and form fields make
// the cards show, and what a pick in a card's model picker stores in the hub. Picks are saved
// asynchronously through the pipeline, so tests wait for the stored target and settle the hub
// before reading the picker again. Hub changes made by the tests themselves go through
// refreshesAfter, which lets the refresh finish and reports writes that came after it. The fixture
// waits until all route cards exist, because the tests look cards up by role.
class ModelRoutingViewTest : public testing::Test {
protected:
    ModelRoutingViewTest() : view(new ModelRoutingView(hub(), &world.window)) {
        world.window.show();
        test::processPendingEvents();
        // The eight route cards are more than a refresh makes itself.
        test::waitForPanelCards();
    }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    // The pickers share one object name, so the search starts from the role's own card.
    WorkbenchPicker* picker(AgentRole role) const {
        return view->routeCard(role)->findChild<WorkbenchPicker*>(QStringLiteral("roleModel"));
    }
    // Imitates a user's choice. QComboBox emits activated only for user interaction, not for
    // setCurrentIndex, so the signal is emitted by hand after the index is set. findData gives -1
    // for a value that is not in the list, which the assertion stops.
    static void pick(WorkbenchPicker& picker, const QVariant& value) {
        const int index = picker.comboBox()->findData(value);
        ASSERT_GE(index, 0);
        picker.comboBox()->setCurrentIndex(index);
        emit picker.comboBox()->activated(index);
    }

    test::PanelWorld world;
    ModelRoutingView* view;
};

TEST_F(ModelRoutingViewTest, EveryRouteHasACardAndOnlyTheModelRolesAPicker) {
    std::vector<std::string> roles;
    for (const auto* card : view->routeCards()) roles.push_back(card->objectName().toStdString());
    // Each card's object name is its role's name, so this checks the set of cards and their order
    // at once.
    EXPECT_EQ(roles, (std::vector<std::string>{"chief", "router", "planner", "implementer", "reviewer", "docsChecker",
                                               "releaseChecker", "specialist"}));
    for (const auto& route : hub().state().modelRoutes) {
        const PanelCard& card = *view->routeCard(route.role);
        // Three of the eight roles are locked. The other five must show a picker and a binding
        // line, and no card shows both the lock and a picker.
        const bool locked = route.role == AgentRole::router || route.role == AgentRole::docsChecker ||
                            route.role == AgentRole::releaseChecker;
        const std::string role(enumName(route.role));
        EXPECT_EQ(childShown(card, "locked", world.window), locked) << role;
        EXPECT_EQ(childShown(card, "roleModel", world.window), !locked) << role;
        EXPECT_EQ(childShown(card, "binding", world.window), !locked) << role;
        if (locked) {
            // A locked card has no picker to examine, so the rest of the loop is for the other
            // roles.
            EXPECT_EQ(childText(card, "locked"), "Locked: " + route.displayName);
            continue;
        }
        // No default stored: Auto, and only targets that allow the role.
        const auto* rolePicker = picker(route.role);
        EXPECT_EQ(rolePicker->currentValue().toString(), "__auto__") << role;
        const auto targets = hub().pipeline().compatibleModelTargets(route.role);
        // Option 0 is Auto, so the list is one longer than the targets and target i sits at option
        // i + 1. The size is asserted first because the loop indexes by it.
        ASSERT_EQ(rolePicker->options().size(), targets.size() + 1) << role;
        for (std::size_t index = 0; index < targets.size(); ++index) {
            const auto& option = rolePicker->options()[index + 1];
            EXPECT_EQ(option.value.toString().toStdString(), targets[index].id);
            EXPECT_EQ(option.mode, TextMode::verbatim) << "a model's name is never translated";
            EXPECT_EQ(option.title, targets[index].displayName + " · " + std::string(enumName(targets[index].backend)));
        }
        const auto binding = hub().pipeline().resolvedModelBinding(route.role);
        // The line reads "provider / model · source". Without a target it becomes "unresolved /
        // none" and still names the source.
        const std::string expected = (binding.target ? std::string(enumName(binding.target->provider)) : "unresolved") +
                                     " / " + (binding.target ? binding.target->modelID : "none") + " · " +
                                     std::string(enumName(binding.source));
        EXPECT_EQ(childText(card, "binding"), expected) << role;
        EXPECT_EQ(childShown(card, "reason", world.window), binding.reason.has_value()) << role;
    }
}

TEST_F(ModelRoutingViewTest, APickSavesTheRolesDefaultAndAutoRemovesIt) {
    WorkbenchPicker* reviewer = picker(AgentRole::reviewer);
    // Option 0 is Auto, so a second option is needed to have a real target to pick.
    ASSERT_GE(reviewer->options().size(), 2u);
    const QVariant target = reviewer->options()[1].value;
    pick(*reviewer, target);
    // The pick returns before the default is stored, so the test waits up to 20 seconds. On a
    // timeout the status line is printed, as it may hold the reason.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return hub().pipeline().roleModelTargetID(AgentRole::reviewer) == target.toString().toStdString(); },
        20000))
        << hub().state().statusMessage;
    test::HubWorld::settle(hub());
    // The picker is looked up again, so the check does not rely on the old card having lived
    // through the refresh.
    EXPECT_EQ(picker(AgentRole::reviewer)->currentValue(), target);
    EXPECT_EQ(ModelRoutingView::roleSelection(hub(), AgentRole::reviewer), target.toString().toStdString());

    // "__auto__" is a marker, not a target id: picking it clears the role's stored default, so the
    // lookup below comes back empty.
    pick(*picker(AgentRole::reviewer), QStringLiteral("__auto__"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub().pipeline().roleModelTargetID(AgentRole::reviewer); }, 20000));
    test::HubWorld::settle(hub());
    EXPECT_EQ(picker(AgentRole::reviewer)->currentValue().toString(), "__auto__");
    EXPECT_EQ(hub().state().statusMessage, "Role model returned to Auto");

    // A stored id no option has selects nothing.
    picker(AgentRole::reviewer)->setCurrentValue(QStringLiteral("route:gone"));
    // The selection becomes an invalid QVariant and does not fall back to Auto, which would hide
    // that the stored id matches no option.
    EXPECT_FALSE(picker(AgentRole::reviewer)->currentValue().isValid());
}

TEST_F(ModelRoutingViewTest, TheCredentialFieldFollowsTheStorage) {
    const struct {
        ModelCredentialStorage storage;
        bool environment;
        bool secret;
    } cases[] = {{ModelCredentialStorage::none, false, false},
                 {ModelCredentialStorage::keychain, false, true},
                 {ModelCredentialStorage::environment, true, false}};
    for (const auto& c : cases) {
        // The counts are ignored here; the helper serves to apply the storage and let the refresh
        // finish before visibility is read.
        test::refreshesAfter(hub(), *view, [&] { hub().set<WorkbenchField::customModelCredentialStorage>(c.storage); });
        EXPECT_EQ(test::shownIn(view->credentialEnvironmentField(), world.window), c.environment);
        EXPECT_EQ(test::shownIn(view->secretField(), world.window), c.secret);
        EXPECT_EQ(view->credentialPicker()->currentValue().toString().toStdString(), enumName(c.storage));
    }
    // Typing the key writes it to the form at once.
    test::refreshesAfter(hub(), *view, [&] {
        hub().set<WorkbenchField::customModelCredentialStorage>(ModelCredentialStorage::keychain);
    });
    view->secretField()->setFocus();
    QTest::keyClicks(view->secretField(), "sk-123");
    EXPECT_EQ(hub().state().customModelSecretInput, "sk-123");
}

// Twenty refreshes of both panels' model pickers, each with other routes and role defaults: the panels show
// them, refresh once per turn, and never call setRoleModelTarget or setTaskModelTarget (which would save a
// binding, change the plan and say so on the status line).
TEST_F(ModelRoutingViewTest, TwentyRefreshesWithChangedRoutesAndBindingsCallNoSetter) {
    auto* plan = new KnowledgeAndPlanView(hub(), &world.window);
    auto revision = test::chainRevision(hub().state().taskRun.id, 3);
    test::refreshesAfter(hub(), *plan, [&] { hub().set<WorkbenchField::goalPlanRevision>(revision); });
    // A known text on the status line: a setter called by a refresh would replace it.
    hub().set<WorkbenchField::statusMessage>("Before");
    test::processPendingEvents();
    const auto routes = hub().state().modelRoutes;
    int routingRefreshes = 0;
    for (int step = 0; step < 20; ++step) {
        // refreshesAfter is given the plan panel, so the routing panel's own refreshes are counted
        // by the difference in its counter.
        const int before = view->refreshCount();
        const auto outcome = test::refreshesAfter(hub(), *plan, [&] {
            // Every step starts from the original routes, so the suffixes do not pile up: step 3
            // gives "name 3", in reversed order because 3 is odd.
            auto changed = routes;
            for (auto& route : changed) route.displayName += " " + std::to_string(step);
            if (step % 2 == 1) std::reverse(changed.begin(), changed.end());
            hub().set<WorkbenchField::modelRoutes>(changed);
            RoleModelBinding binding;
            binding.role = AgentRole::implementer;
            // Every third step stores an id that no option has. The picker then has nothing to
            // select and must leave the stored id alone.
            binding.targetID = step % 3 == 0 ? std::optional<std::string>("route:gone") : std::nullopt;
            hub().set<WorkbenchField::roleModelBindings>({binding});
            auto pinned = revision;
            // The first task is pinned on even steps and free on odd ones. With the role default
            // changing every third step, the combinations repeat only after six steps.
            pinned.tasks[0].modelTargetID =
                step % 2 == 0 ? std::optional<std::string>("route:implementer") : std::nullopt;
            hub().set<WorkbenchField::goalPlanRevision>(pinned);
        });
        EXPECT_EQ(outcome.refreshes, 1) << step;
        EXPECT_EQ(outcome.laterHubChanges, 0) << step;
        routingRefreshes += view->refreshCount() - before;
    }
    EXPECT_EQ(routingRefreshes, 20);
    EXPECT_EQ(hub().state().statusMessage, "Before");
    // The status line need not show work that is still claimed, so the claim is checked as well.
    EXPECT_FALSE(hub().tasks().isClaimed("roleBinding"));
    // The last step is 19: odd, so the first task is unpinned and the routes are reversed, which
    // puts the specialist first.
    EXPECT_EQ(hub().state().goalPlanRevision->tasks[0].modelTargetID, std::nullopt) << "the last change, unchanged";
    EXPECT_EQ(view->routeCards().size(), routes.size());
    EXPECT_EQ(view->routeCards().front()->objectName(), "specialist") << "the cards follow the routes' order";
}

}  // namespace
}  // namespace tolvarine
