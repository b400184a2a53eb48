/*
 * Pins down how LocalPolicyEngine::evaluate turns a context and a loaded policy into a decision.
 * Most tests build the load result in memory with noPolicyFile, failedLoad or withRules and pass
 * it through decide; one test lets the engine load a real file instead. A secret path denies
 * whatever the load result says, a failed load denies protected actions, and otherwise built-in
 * approvals combine with the project's rules, where a deny wins. The last tests cover how contexts
 * and decisions are normalised and stored as JSON.
 */
#include "governance/LocalPolicyEngine.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace tolvarine;

namespace {

const LocalPolicyEngine policyEngine{};
// A fixed time handed to each decision made through decide, so that createdAt can be compared
// exactly.
const Date evaluationTime = dateFromUnixSeconds(1'780'000'000);

// The tests compare these texts whole, so a change of wording in the engine has to be repeated
// here.
constexpr const char* nothingApplies = "No built-in or project policy blocks this local action.";
constexpr const char* remoteText = "Remote and provider actions require an exact, one-time user approval.";
constexpr const char* destructiveText =
    "Destructive actions require an exact command, target, recovery path, and one-time approval.";
constexpr const char* failClosedPrefix = "Protected action blocked because the project policy could not be loaded: ";

// Neither a document nor an error: the state in which only the built-in policy applies. The hash
// is taken from a fixed label because there are no file bytes to hash.
PolicyLoadResult noPolicyFile() {
    return {std::nullopt, LocalPolicyEngine::hash("builtin-v1"), std::nullopt};
}

// Like noPolicyFile this has no document; the error message is what marks the load as failed and
// makes protected actions fail closed.
PolicyLoadResult failedLoad() {
    return {std::nullopt, LocalPolicyEngine::hash("unreadable-policy"), "Project policy is invalid: broken"};
}

// The hash is a constant with the length of a SHA-256 hex digest and does not depend on the rules.
// Two policies made here therefore share one hash, which the fingerprint test uses to single out
// the effect.
PolicyLoadResult withRules(std::vector<PolicyRule> rules) {
    return {ProjectPolicyDocument{1, std::move(rules)}, std::string(64, 'a'), std::nullopt};
}

// Command categories, roles and hosts stay empty, and an empty list sets no condition. Tests that
// need a role or a category assign it to the returned rule.
PolicyRule makeRule(std::string id, PolicyEffect effect, std::vector<PolicyAction> actions, std::string explanation,
                    std::vector<std::string> patterns = {}) {
    return PolicyRule::make(std::move(id), effect, std::move(actions), std::move(patterns), {}, {}, {}, explanation);
}

// Passes an already loaded policy, so no file is read on this route.
PolicyDecision decide(const PolicyContext& context, const PolicyLoadResult& policy) {
    return policyEngine.evaluate(context, policy, evaluationTime);
}

}  // namespace

TEST(PolicyAction, ProtectedAndRemoteCases) {
    for (auto action : allCases<PolicyAction>()) {
        EXPECT_EQ(isProtected(action), action != PolicyAction::localRead) << enumName(action);
        // Depends on the order of the enumerators: the remote actions must hold the values 5 to 10
        // without a gap. A new action placed before or among them shifts the range, and any new
        // action changes the count of 12 checked below.
        const auto index = static_cast<int>(action);
        EXPECT_EQ(isRemote(action), index >= 5 && index <= 10) << enumName(action);
    }
    EXPECT_FALSE(isRemote(PolicyAction::destructive));
    EXPECT_EQ(allCases<PolicyAction>().size(), 12u);
}

TEST(PolicyEvaluation, SecretPathsAreDeniedWhateverElseHolds) {
    // The rule asks for approval of local reads, so there is a matching rule with a milder effect,
    // and the built-in denial still has to win over it.
    const auto permissive = withRules({makeRule("r", PolicyEffect::requireApproval, {PolicyAction::localRead}, "x")});
    // The paths vary in case, in leading "./", in parent steps and in where the telling part sits.
    // "docs/secretary.md" is refused as well, because a fragment also counts inside a longer word.
    const char* paths[] = {".env.local",  "config/Auth.JSON", "src/TokenStore.c", "docs/secretary.md",
                           "./secrets/x", "secrets/x",        "a/../.SSH/config", "/home/me/id_ed25519.pub",
                           "keys/ID_RSA"};
    for (const char* path : paths) {
        for (auto action : allCases<PolicyAction>()) {
            // Nine paths, twelve actions and three load results make 324 decisions, all of which
            // must give the same denial.
            for (const auto& policy : {noPolicyFile(), failedLoad(), permissive}) {
                // A harmless path comes first, so a check that looked only at the first path would
                // fail here.
                const auto decision = decide(PolicyContext::make(action, std::nullopt, {"src/ok.c", path}), policy);
                EXPECT_EQ(decision.effect, PolicyEffect::deny) << path;
                EXPECT_EQ(decision.explanation, "Secret-bearing paths are blocked from Tolvarine actions.");
                EXPECT_EQ(decision.matchedRuleIDs, std::vector<std::string>{"builtin.secret-path"});
                EXPECT_TRUE(decision.hardBoundary);
                // A built-in denial still carries the hash of the policy it was given, so the
                // decision can be tied to that policy.
                EXPECT_EQ(decision.policyHash, policy.policyHash);
            }
        }
    }
    // Fragments are plain substrings; a bare "ssh" or "env" is not one.
    EXPECT_EQ(
        decide(PolicyContext::make(PolicyAction::localRead, std::nullopt, {"tools/ssh/environment.md"}), noPolicyFile())
            .effect,
        PolicyEffect::allow);
}

TEST(PolicyEvaluation, ReadOnlyRouteCannotWrite) {
    // The four empty arguments between the paths and the tool policy are the command category,
    // executable, subcommand and host. The order matters, as they are told apart only by position.
    const auto write = PolicyContext::make(PolicyAction::localWrite, std::nullopt, {"src/a.c"}, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, ModelToolPolicy::readOnlyContext);
    const auto denied = decide(write, noPolicyFile());
    EXPECT_EQ(denied.effect, PolicyEffect::deny);
    EXPECT_EQ(denied.explanation, "A read-only model route cannot write files.");
    EXPECT_EQ(denied.matchedRuleIDs, std::vector<std::string>{"builtin.read-only-write"});
    EXPECT_TRUE(denied.hardBoundary);

    // Each copy changes a single field of the denied context and is then allowed, which shows that
    // the boundary needs both a local write and the read-only route.
    auto command = write;
    command.action = PolicyAction::commandExecute;
    EXPECT_EQ(decide(command, noPolicyFile()).effect, PolicyEffect::allow);
    auto noneRoute = write;
    noneRoute.toolPolicy = ModelToolPolicy::none;
    EXPECT_EQ(decide(noneRoute, noPolicyFile()).effect, PolicyEffect::allow);
}

TEST(PolicyEvaluation, FailedLoadDeniesProtectedActionsOnly) {
    const auto write = decide(PolicyContext::make(PolicyAction::localWrite), failedLoad());
    EXPECT_EQ(write.effect, PolicyEffect::deny);
    EXPECT_EQ(write.explanation, std::string(failClosedPrefix) + "Project policy is invalid: broken");
    EXPECT_EQ(write.matchedRuleIDs, std::vector<std::string>{"builtin.invalid-policy-fail-closed"});
    EXPECT_TRUE(write.hardBoundary);

    // A local read is the one action that is not protected. It gets the same text as with no
    // policy file, and the load error is not mentioned.
    const auto read = decide(PolicyContext::make(PolicyAction::localRead, std::nullopt, {"src/a.c"}), failedLoad());
    EXPECT_EQ(read.effect, PolicyEffect::allow);
    EXPECT_EQ(read.explanation, nothingApplies);
    EXPECT_TRUE(read.matchedRuleIDs.empty());
    EXPECT_FALSE(read.hardBoundary);

    // The whole fail-closed text is cut to 1,000 characters.
    auto longError = failedLoad();
    // The prefix has 73 characters, so the full text would have 1,073. Cutting it to 1,000 keeps
    // 927 of the message; a limit on the message alone would leave the text too long.
    longError.errorMessage = std::string(1000, 'm');
    EXPECT_EQ(graphemeCount(decide(PolicyContext::make(PolicyAction::gitCommit), longError).explanation), 1000u);
}

TEST(PolicyEvaluation, BuiltInApprovals) {
    // The list includes reading pull request checks: a remote action needs approval even when it
    // only reads.
    for (auto action : {PolicyAction::remoteGitPush, PolicyAction::providerInvoke,
                        PolicyAction::remotePullRequestChecksRead, PolicyAction::cloudMutate}) {
        const auto decision = decide(PolicyContext::make(action), noPolicyFile());
        EXPECT_EQ(decision.effect, PolicyEffect::requireApproval) << enumName(action);
        EXPECT_EQ(decision.matchedRuleIDs, std::vector<std::string>{"builtin.remote-approval"});
        EXPECT_EQ(decision.explanation, remoteText);
        EXPECT_TRUE(decision.hardBoundary);
    }
    // Here the category alone makes the command destructive; the action is an ordinary command,
    // which needs no approval in the build case below.
    const auto destructiveCommand =
        decide(PolicyContext::make(PolicyAction::commandExecute, std::nullopt, {}, PolicyCommandCategory::destructive),
               noPolicyFile());
    EXPECT_EQ(destructiveCommand.effect, PolicyEffect::requireApproval);
    EXPECT_EQ(destructiveCommand.matchedRuleIDs, std::vector<std::string>{"builtin.destructive-approval"});
    EXPECT_EQ(destructiveCommand.explanation, destructiveText);

    // The destructive test comes first, also for a remote action.
    const auto destructivePush =
        decide(PolicyContext::make(PolicyAction::remoteGitPush, std::nullopt, {}, PolicyCommandCategory::destructive),
               noPolicyFile());
    // The list holds a single ID, so the destructive approval replaces the remote one and is not
    // added to it.
    EXPECT_EQ(destructivePush.matchedRuleIDs, std::vector<std::string>{"builtin.destructive-approval"});
    EXPECT_EQ(decide(PolicyContext::make(PolicyAction::destructive), noPolicyFile()).matchedRuleIDs,
              std::vector<std::string>{"builtin.destructive-approval"});

    const auto build =
        decide(PolicyContext::make(PolicyAction::commandExecute, std::nullopt, {}, PolicyCommandCategory::build),
               noPolicyFile());
    EXPECT_EQ(build.effect, PolicyEffect::allow);
    EXPECT_EQ(build.explanation, nothingApplies);
    EXPECT_FALSE(build.hardBoundary);
}

TEST(PolicyEvaluation, ProjectRulesCombineWithBuiltIns) {
    const auto denyPullRequests = withRules(
        {makeRule("no-pr", PolicyEffect::deny, {PolicyAction::remotePullRequestCreate}, "Pull requests are manual.")});
    // The project's deny overrides the built-in approval, but the built-in ID stays first in the
    // list and keeps hardBoundary true. The explanation holds only the rule's own text, without
    // the remote approval text.
    const auto denied = decide(PolicyContext::make(PolicyAction::remotePullRequestCreate), denyPullRequests);
    EXPECT_EQ(denied.effect, PolicyEffect::deny);
    EXPECT_EQ(denied.matchedRuleIDs, (std::vector<std::string>{"builtin.remote-approval", "no-pr"}));
    EXPECT_EQ(denied.explanation, "Pull requests are manual.");
    EXPECT_TRUE(denied.hardBoundary);

    // The rule for merges sits between the two that match, to show that a rule for another action
    // adds neither its ID nor its text, and that the others keep their order.
    const auto approvals = withRules({
        makeRule("first", PolicyEffect::requireApproval, {PolicyAction::commandExecute}, "First."),
        makeRule("other", PolicyEffect::deny, {PolicyAction::gitMerge}, "Other."),
        makeRule("second", PolicyEffect::requireApproval, {PolicyAction::commandExecute}, "Second."),
    });
    const auto approval = decide(PolicyContext::make(PolicyAction::commandExecute), approvals);
    EXPECT_EQ(approval.effect, PolicyEffect::requireApproval);
    EXPECT_EQ(approval.matchedRuleIDs, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(approval.explanation, "First. Second.");
    EXPECT_FALSE(approval.hardBoundary);

    // A remote approval followed by matching rule explanations; a deny lists every matched rule's text.
    const auto mixed = withRules({
        makeRule("ask", PolicyEffect::requireApproval, {PolicyAction::remoteGitPush}, "Ask first."),
        makeRule("", PolicyEffect::requireApproval, {PolicyAction::remoteGitPush}, ""),
    });
    const auto push = decide(PolicyContext::make(PolicyAction::remoteGitPush), mixed);
    // The second rule has an empty explanation, yet it is still joined with a space. That accounts
    // for the space at the end of the expected text, and its empty ID is listed too.
    EXPECT_EQ(push.explanation, std::string(remoteText) + " Ask first. ");
    EXPECT_EQ(push.matchedRuleIDs, (std::vector<std::string>{"builtin.remote-approval", "ask", ""}));

    const auto askThenDeny = withRules({
        makeRule("ask", PolicyEffect::requireApproval, {PolicyAction::gitCommit}, "Ask."),
        makeRule("deny", PolicyEffect::deny, {PolicyAction::gitCommit}, "Denied."),
    });
    const auto commit = decide(PolicyContext::make(PolicyAction::gitCommit), askThenDeny);
    EXPECT_EQ(commit.effect, PolicyEffect::deny);
    // The rule that only asks for approval still adds its text to the denial. With no built-in
    // rule involved, hardBoundary stays false.
    EXPECT_EQ(commit.explanation, "Ask. Denied.");
    EXPECT_FALSE(commit.hardBoundary);

    // Long explanations together are cut to 1,000 characters.
    const auto wordy = withRules({
        makeRule("a", PolicyEffect::deny, {PolicyAction::gitCommit}, std::string(500, 'a')),
        makeRule("b", PolicyEffect::deny, {PolicyAction::gitCommit}, std::string(500, 'b')),
        makeRule("c", PolicyEffect::deny, {PolicyAction::gitCommit}, std::string(500, 'c')),
    });
    const auto cut = decide(PolicyContext::make(PolicyAction::gitCommit), wordy);
    // Joined with spaces, the three texts would have 1,502 characters. The cut at 1,000 leaves 500
    // of "a", one space and 499 of "b", so the third text is lost entirely.
    EXPECT_EQ(cut.explanation, std::string(500, 'a') + " " + std::string(499, 'b'));
}

TEST(PolicyEvaluation, RuleConditionsMustAllHold) {
    // A push needs approval through the built-in rule anyway. In the role and host checks,
    // requireApproval therefore means that the rule did not match, and deny means that it did.
    auto rule = makeRule("r", PolicyEffect::deny, {PolicyAction::remoteGitPush}, "No.");
    rule.roles = {AgentRole::implementer};
    const auto byRole = withRules({rule});
    // A context without a role does not meet a condition on roles: a missing value counts as a
    // mismatch, not as a wildcard.
    EXPECT_EQ(decide(PolicyContext::make(PolicyAction::remoteGitPush), byRole).effect, PolicyEffect::requireApproval);
    EXPECT_EQ(decide(PolicyContext::make(PolicyAction::remoteGitPush, AgentRole::reviewer), byRole).effect,
              PolicyEffect::requireApproval);
    EXPECT_EQ(decide(PolicyContext::make(PolicyAction::remoteGitPush, AgentRole::implementer), byRole).effect,
              PolicyEffect::deny);

    const auto byHost = withRules({PolicyRule::make("h", PolicyEffect::deny, {PolicyAction::remoteGitPush}, {}, {}, {},
                                                    {"GitHub.com"}, "No pushes there.")});
    const auto push = [&](std::optional<std::string> host) {
        return decide(PolicyContext::make(PolicyAction::remoteGitPush, std::nullopt, {}, std::nullopt, std::nullopt,
                                          std::nullopt, std::move(host)),
                      byHost)
            .effect;
    };
    EXPECT_EQ(push(std::nullopt), PolicyEffect::requireApproval);
    EXPECT_EQ(push("GITHUB.COM"), PolicyEffect::deny);
    // Apart from case, the host must be equal as a whole. A port or a leading space makes it a
    // different host, and the rule no longer applies.
    EXPECT_EQ(push("github.com:443"), PolicyEffect::requireApproval);
    EXPECT_EQ(push(" github.com"), PolicyEffect::requireApproval);
    // A context that was not made through the constructor keeps its host as written; case still does not count.
    auto unnormalised = PolicyContext::make(PolicyAction::remoteGitPush);
    unnormalised.remoteHost = "GitHub.COM";
    EXPECT_EQ(decide(unnormalised, byHost).effect, PolicyEffect::deny);

    auto byCategory = makeRule("c", PolicyEffect::deny, {PolicyAction::commandExecute}, "No tests.");
    byCategory.commandCategories = {PolicyCommandCategory::test};
    const auto categories = withRules({byCategory});
    // No built-in rule covers a plain command, so here a rule that does not match shows as allow.
    // As with roles, a missing category does not meet the condition.
    EXPECT_EQ(decide(PolicyContext::make(PolicyAction::commandExecute), categories).effect, PolicyEffect::allow);
    EXPECT_EQ(decide(PolicyContext::make(PolicyAction::commandExecute, std::nullopt, {}, PolicyCommandCategory::test),
                     categories)
                  .effect,
              PolicyEffect::deny);
}

TEST(PolicyEvaluation, PathsAreMatchedAsGiven) {
    // With several patterns and several paths, one path that matches one pattern is enough for the
    // rule to apply.
    const auto rules = withRules(
        {makeRule("docs", PolicyEffect::deny, {PolicyAction::localWrite}, "Docs are frozen.", {"docs/**", "*.lock"})});
    const auto write = [&](std::vector<std::string> paths) {
        return decide(PolicyContext::make(PolicyAction::localWrite, std::nullopt, std::move(paths)), rules).effect;
    };
    EXPECT_EQ(write({"docs/a.md"}), PolicyEffect::deny);
    // "src/a.c" matches neither pattern, but "Package.lock" matches "*.lock", and that decides for
    // the whole context.
    EXPECT_EQ(write({"src/a.c", "Package.lock"}), PolicyEffect::deny);
    // "*" stops at "/", so the lock pattern covers only files at the top of the project.
    EXPECT_EQ(write({"src/Package.lock"}), PolicyEffect::allow);
    // A final line break may be left over by a match, so the pattern's literal end proves nothing then.
    EXPECT_EQ(write({"Package.lock\n"}), PolicyEffect::deny);
    EXPECT_EQ(write({"Package.lock\r"}), PolicyEffect::deny);
    EXPECT_EQ(write({"Package.lock\r\n"}), PolicyEffect::deny);
    // No normalisation: "./docs/a.md" and "src/../docs/a.md" are other texts than "docs/a.md".
    EXPECT_EQ(write({"./docs/a.md"}), PolicyEffect::allow);
    EXPECT_EQ(write({"src/../docs/a.md"}), PolicyEffect::allow);
    EXPECT_EQ(write({"Docs/a.md"}), PolicyEffect::allow);
    // A rule with patterns never matches a context without paths.
    EXPECT_EQ(write({}), PolicyEffect::allow);
}

TEST(PolicyEvaluation, RuleMatchingAgreesWithThePathMatcher) {
    // Evaluation settles many patterns by their literal ends before compiling them; that shortcut must
    // never change an answer, also for line breaks, non-ASCII text and bytes that are not UTF-8.
    const std::vector<std::string> pieces{"a",        "b",   "/", ".", "\n", "\r", "\xC2\x85", "\xE2\x80\xA8",
                                          "\xC3\xA9", "\xFF"};
    const std::vector<std::string> wildcards{"*", "**", "?"};
    std::mt19937 random(7);
    // The length counts pieces, not bytes, as some pieces are several bytes long. In a pattern
    // about one piece in three is a wildcard, and neighbouring ones can join into longer runs of
    // asterisks.
    const auto text = [&](std::size_t length, bool pattern) {
        std::string out;
        for (std::size_t i = 0; i < length; ++i) {
            out += pattern && random() % 3 == 0 ? wildcards[random() % wildcards.size()]
                                                : pieces[random() % pieces.size()];
        }
        return out;
    };
    int denied = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto pattern = text(random() % 6, true);
        const auto path = text(random() % 7, false);
        // A local write needs no built-in approval, so a deny can be read as a match of the rule.
        // An empty pattern still counts as a pattern here: the list has one entry, which is not
        // the same as having no path condition.
        const auto policy =
            withRules({makeRule("r", PolicyEffect::deny, {PolicyAction::localWrite}, "No.", {pattern})});
        const auto effect = decide(PolicyContext::make(PolicyAction::localWrite, std::nullopt, {path}), policy).effect;
        ASSERT_EQ(effect == PolicyEffect::deny, LocalPolicyEngine::glob(pattern, path))
            << "pattern " << pattern << " path " << path;
        denied += effect == PolicyEffect::deny ? 1 : 0;
    }
    // More than 150 of the 3,000 rounds must end in a match, or the agreement would rest almost
    // wholly on pairs that do not match.
    EXPECT_GT(denied, 150);
}

TEST(PolicyEvaluation, FingerprintCoversPolicyContextAndEffect) {
    const auto context = PolicyContext::make(PolicyAction::gitCommit, AgentRole::implementer, {"src/a.c"});
    const auto first = decide(context, noPolicyFile());
    const auto second = decide(context, noPolicyFile());
    EXPECT_EQ(first.decisionFingerprint, second.decisionFingerprint);
    // Each decision gets a new ID, while the fingerprint repeats for equal input, so the ID cannot
    // be part of it.
    EXPECT_NE(first.id, second.id);
    // The fingerprint is the SHA-256 of three texts joined without separators: the policy hash,
    // the context as JSON, and the effect's name. Unset fields are left out and the key order is
    // fixed, so changing either in the encoder would change the fingerprints.
    EXPECT_EQ(first.decisionFingerprint, sha256Hex(noPolicyFile().policyHash +
                                                   R"({"action":"gitCommit","role":"implementer",)"
                                                   R"("projectRelativePaths":["src/a.c"]})" +
                                                   "allow"));
    EXPECT_EQ(first.createdAt, evaluationTime);

    auto changedPolicy = noPolicyFile();
    changedPolicy.policyHash = LocalPolicyEngine::hash("{}");
    EXPECT_NE(decide(context, changedPolicy).decisionFingerprint, first.decisionFingerprint);
    // Both policies carry the same constant hash and the context is the same, so only the effect
    // can make the two fingerprints differ.
    const auto denied = decide(context, withRules({makeRule("d", PolicyEffect::deny, {PolicyAction::gitCommit}, "")}));
    EXPECT_NE(denied.decisionFingerprint,
              decide(context, withRules({makeRule("d", PolicyEffect::requireApproval, {PolicyAction::gitCommit}, "")}))
                  .decisionFingerprint);
    auto otherExecutable = context;
    otherExecutable.executable = "git";
    EXPECT_NE(decide(otherExecutable, noPolicyFile()).decisionFingerprint, first.decisionFingerprint);
}

TEST(PolicyEvaluation, EvaluatesAgainstAFreshLoadOfTheProject) {
    test::TemporaryDirectory project;
    const auto context = PolicyContext::make(PolicyAction::localWrite, std::nullopt, {"src/a.c"});
    // This form of evaluate takes the project folder and loads the policy on each call. The same
    // engine sees no file, then a valid one, then a broken one, so a result kept from an earlier
    // call would fail the test.
    EXPECT_EQ(policyEngine.evaluate(context, project.path()).effect, PolicyEffect::allow);
    project.write(".tolvarine/policy.json",
                  R"({"version":1,"rules":[{"id":"w","effect":"deny","actions":["localWrite"],)"
                  R"("pathPatterns":["src/*.c"],"explanation":"Sources are read-only."}]})");
    const auto denied = policyEngine.evaluate(context, project.path());
    EXPECT_EQ(denied.effect, PolicyEffect::deny);
    EXPECT_EQ(denied.explanation, "Sources are read-only.");
    project.write(".tolvarine/policy.json", "{");
    EXPECT_EQ(policyEngine.evaluate(context, project.path()).matchedRuleIDs,
              std::vector<std::string>{"builtin.invalid-policy-fail-closed"});
}

TEST(PolicyContext, NormalisesExecutableAndHostOnly) {
    // The executable is cut down to its last path component and the host is put in lower case. The
    // subcommand and the paths stay as given, even with spaces around them.
    const auto context = PolicyContext::make(PolicyAction::commandExecute, std::nullopt, {" ./A/../b ", "/abs"},
                                             PolicyCommandCategory::build, "/usr/bin/git", "Push", "GitHub.COM");
    EXPECT_EQ(context.executable, "git");
    EXPECT_EQ(context.subcommand, "Push");
    EXPECT_EQ(context.remoteHost, "github.com");
    EXPECT_EQ(context.projectRelativePaths, (std::vector<std::string>{" ./A/../b ", "/abs"}));

    EXPECT_EQ(json::dump(json::encode(PolicyContext::make(PolicyAction::localRead))),
              R"({"action":"localRead","projectRelativePaths":[]})");
    // Decoding keeps the stored values and does not normalise them again. A decoded context can
    // thus hold a host in mixed case, which is one reason why rule matching must ignore case
    // itself.
    auto stored = json::encode(context);
    stored["remoteHost"] = "UPPER.example";
    stored["executable"] = "/bin/rm";
    const auto decoded = json::decode<PolicyContext>(stored);
    EXPECT_EQ(decoded.remoteHost, "UPPER.example");
    EXPECT_EQ(decoded.executable, "/bin/rm");
    // The path list is required when reading, even though it may be empty; that is why the encoder
    // writes it even when there are no paths.
    EXPECT_THROW(json::decode<PolicyContext>(Json{{"action", "localRead"}}), JsonDecodeError);
}

TEST(PolicyDecision, JsonFormRequiresEveryKey) {
    const auto decision = decide(PolicyContext::make(PolicyAction::remoteGitPush), noPolicyFile());
    const auto encoded = json::encode(decision);
    EXPECT_EQ(encoded.size(), 8u);
    EXPECT_EQ(json::decode<PolicyDecision>(encoded), decision);
    for (const auto& key : {"id", "effect", "explanation", "matchedRuleIDs", "policyHash", "decisionFingerprint",
                            "hardBoundary", "createdAt"}) {
        // Starts from a full copy each time, so exactly one key is missing and the error can be
        // put down to it.
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<PolicyDecision>(missing), JsonDecodeError) << key;
    }
    // The long tail keeps the text above the limit after the password has been removed, so both
    // the redaction and the cut to 1,000 characters are exercised in one call.
    const auto made =
        PolicyDecision::make(Uuid::random(), PolicyEffect::deny, "password: hunter2hunter2 " + std::string(2000, 'x'),
                             {}, "h", "f", false, evaluationTime);
    EXPECT_EQ(made.explanation.find("hunter2"), std::string::npos);
    EXPECT_EQ(graphemeCount(made.explanation), 1000u);
}
