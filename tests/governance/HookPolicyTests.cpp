/*
 * Follows a hook event to its decision: policyContext maps a HookContext to a policy action and
 * command category, and evaluate answers with allow, warn or block plus a reason. The contexts are
 * mostly built by one helper whose defaults describe a harmless local event, so a test spells out
 * just what it varies. The tests share one const engine, and repeating an evaluation is expected
 * to change the id but not the outcome. The last test pins the JSON form, including which fields
 * may be absent.
 */
#include "governance/HookPolicyEngine.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

const HookPolicyEngine hookEngine{};

// Takes its arguments in order of how often tests set them, which is not the field order of
// HookContext, so the aggregate below reorders them. The second field is left unset. An absent
// command (nullopt) and a present but empty one are different inputs, and both are tested.
HookContext hook(HookEventName event, std::optional<std::vector<std::string>> command = std::nullopt,
                 bool remote = false, std::vector<std::string> paths = {},
                 std::optional<ModelToolPolicy> toolPolicy = std::nullopt) {
    return HookContext{event, std::nullopt, toolPolicy, std::move(paths), std::move(command), remote};
}

}  // namespace

TEST(HookPolicy, MapsHookPointsToPolicyActions) {
    using Event = HookEventName;
    struct Case {
        HookContext context;
        PolicyAction action;
        std::optional<PolicyCommandCategory> category;
    };
    const auto destructive = PolicyCommandCategory::destructive;
    // The rows show which input wins. A remote request gives cloudMutate even for a destructive
    // command, yet the category stays destructive. A destructive command in turn overrides the
    // action of the event. Words match by last path component, wherever they stand in the command:
    // "/bin/rm" and the argument "dir/rm/" both count as "rm". Matching is whole-word and
    // case-sensitive, so "rmdir" and "RM" leave the event's own action in place.
    const Case cases[] = {
        {hook(Event::beforeToolUse), PolicyAction::localRead, std::nullopt},
        {hook(Event::stop), PolicyAction::localRead, std::nullopt},
        {hook(Event::beforeFileWrite), PolicyAction::localWrite, std::nullopt},
        {hook(Event::beforeFileWrite, std::nullopt, true), PolicyAction::cloudMutate, std::nullopt},
        {hook(Event::beforeModelInvocation, std::vector<std::string>{"git", "reset", "--hard"}),
         PolicyAction::destructive, destructive},
        {hook(Event::beforeModelInvocation, std::vector<std::string>{"git", "reset", "--hard"}, true),
         PolicyAction::cloudMutate, destructive},
        {hook(Event::beforeToolUse, std::vector<std::string>{"/bin/rm", "-rf", "build"}), PolicyAction::destructive,
         destructive},
        {hook(Event::beforeToolUse, std::vector<std::string>{"tool", "dir/rm/"}), PolicyAction::destructive,
         destructive},
        {hook(Event::beforeFileWrite, std::vector<std::string>{"rmdir"}), PolicyAction::localWrite, std::nullopt},
        {hook(Event::beforeToolUse, std::vector<std::string>{"RM", "Reset"}), PolicyAction::localRead, std::nullopt},
        {hook(Event::beforeFileWrite, std::vector<std::string>{}), PolicyAction::localWrite, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto context = HookPolicyEngine::policyContext(c.context);
        EXPECT_EQ(context.action, c.action) << json::dump(json::encode(c.context));
        EXPECT_EQ(context.commandCategory, c.category) << json::dump(json::encode(c.context));
        // Stays unset or false for the remote rows too; there the remote request shows up in the
        // action alone.
        EXPECT_FALSE(context.remoteHost);
    }
    // The executable is reduced to its last path component, "/bin/rm" to "rm", while the
    // subcommand is simply the second word, even when that is an option such as "-rf".
    const auto rm = HookPolicyEngine::policyContext(
        hook(Event::beforeToolUse, std::vector<std::string>{"/bin/rm", "-rf", "build"}));
    EXPECT_EQ(rm.executable, "rm");
    EXPECT_EQ(rm.subcommand, "-rf");
    // An empty command has no first or second word to take, so both fields must stay unset.
    const auto empty = HookPolicyEngine::policyContext(hook(Event::beforeToolUse, std::vector<std::string>{}));
    EXPECT_FALSE(empty.executable);
    EXPECT_FALSE(empty.subcommand);
}

TEST(HookPolicy, DecidesUnderTheBuiltInPolicy) {
    const auto allowed = hookEngine.evaluate(hook(HookEventName::beforeToolUse));
    EXPECT_EQ(allowed.action, HookAction::allow);
    EXPECT_EQ(allowed.reason, "No built-in or project policy blocks this local action.");

    // The same write without a tool policy would map to localWrite; the read-only route is what
    // turns it into a block.
    const auto readOnly = hookEngine.evaluate(
        hook(HookEventName::beforeFileWrite, std::nullopt, false, {}, ModelToolPolicy::readOnlyContext));
    EXPECT_EQ(readOnly.action, HookAction::block);
    EXPECT_EQ(readOnly.reason, "A read-only model route cannot write files.");

    // A destructive command is answered with warn, not block, and the reason states what an
    // approval must contain.
    const auto reset =
        hookEngine.evaluate(hook(HookEventName::beforeToolUse, std::vector<std::string>{"git", "reset", "--hard"}));
    EXPECT_EQ(reset.action, HookAction::warn);
    EXPECT_EQ(reset.reason,
              "Destructive actions require an exact command, target, recovery path, and one-time approval.");

    const auto remote = hookEngine.evaluate(hook(HookEventName::stop, std::nullopt, true));
    EXPECT_EQ(remote.action, HookAction::warn);
    EXPECT_EQ(remote.reason, "Remote and provider actions require an exact, one-time user approval.");

    // A touched ".env" path blocks whichever event reports it, including events that otherwise
    // only read. A newly added event is covered through allCases.
    for (auto event : allCases<HookEventName>()) {
        EXPECT_EQ(hookEngine.evaluate(hook(event, std::nullopt, false, {"config/.env"})).action, HookAction::block);
    }

    // Same input as the first evaluation: each decision gets its own id, so only action and reason
    // can be compared.
    const auto again = hookEngine.evaluate(hook(HookEventName::beforeToolUse));
    EXPECT_NE(again.id, allowed.id);
    EXPECT_EQ(again.action, allowed.action);
    EXPECT_EQ(again.reason, allowed.reason);
}

TEST(HookPolicy, JsonForms) {
    const auto context = hook(HookEventName::beforeRelease, std::vector<std::string>{"git", "push"}, true, {"a"},
                              ModelToolPolicy::repoWrite);
    EXPECT_EQ(json::decode<HookContext>(json::encode(context)), context);
    // Command and tool policy may be missing from the JSON. They decode to unset, and encoding
    // leaves them out again instead of writing null.
    const auto minimal =
        json::decode<HookContext>(json::parse(R"({"event":"stop","touchedPaths":[],"remoteResourceRequested":false})"));
    EXPECT_EQ(minimal, hook(HookEventName::stop));
    EXPECT_EQ(json::dump(json::encode(minimal)),
              R"({"event":"stop","touchedPaths":[],"remoteResourceRequested":false})");
    // The remote flag has no default on decoding: leaving it out is an error, not a silent false.
    // The next check shows that event names are case-sensitive.
    EXPECT_THROW(json::decode<HookContext>(json::parse(R"({"event":"stop","touchedPaths":[]})")), JsonDecodeError);
    EXPECT_THROW(
        json::decode<HookContext>(json::parse(R"({"event":"Stop","touchedPaths":[],"remoteResourceRequested":false})")),
        JsonDecodeError);

    const auto decision = hookEngine.evaluate(context);
    EXPECT_EQ(json::decode<HookDecision>(json::encode(decision)), decision);
    // Action and reason alone do not make a decodable decision, even though both are well-formed
    // here.
    EXPECT_THROW(json::decode<HookDecision>(json::parse(R"({"action":"allow","reason":""})")), JsonDecodeError);
    EXPECT_EQ(enumFromName<HookAction>("warn"), HookAction::warn);
    EXPECT_FALSE(enumFromName<HookEventName>("BeforeToolUse"));
}
