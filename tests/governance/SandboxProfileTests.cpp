/*
 * Checks how a sandbox profile is chosen for a task type, reduced to a fingerprint and compared
 * with the profile in force. Resolving picks the mode and writable roots from the task type and
 * project root, and carries the policy hash along. Validation takes the recommended profile, the
 * actual one and the current policy hash, and throws a typed error for the first rule broken.
 * Since several rules can be broken at once, the tests fix the order of the checks as well as
 * their results.
 */
#include "governance/SandboxProfileResolver.hpp"

#include "context/PromptPrivacy.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using Kind = SandboxResolutionError::Kind;

namespace {

const SandboxProfileResolver resolver;
const std::string policyHash = PromptPrivacy::fingerprint("builtin-v1");

// Turns the throwing interface into a value: nullopt means validate returned normally. Each
// rejection also has its message compared with the description for its kind, so every rejecting
// case covers the text too. An exception of another type isn't caught here and fails the test.
std::optional<Kind> validationError(const SandboxProfile& recommended, const SandboxProfile& actual,
                                    const std::string& currentPolicyHash) {
    try {
        resolver.validate(recommended, actual, currentPolicyHash);
        return std::nullopt;
    } catch (const SandboxResolutionError& error) {
        EXPECT_EQ(error.what(), SandboxResolutionError::description(error.kind()));
        return error.kind();
    }
}

}  // namespace

TEST(SandboxProfile, ResolvesByTaskType) {
    const auto review = resolver.resolve(TaskType::review, "/work/project", policyHash);
    EXPECT_EQ(review.mode, SandboxMode::readOnly);
    EXPECT_TRUE(review.writableRootFingerprints.empty());
    EXPECT_FALSE(review.commandNetworkEnabled);
    EXPECT_EQ(review.policyHash, policyHash);
    EXPECT_EQ(review.projectRootFingerprint, PromptPrivacy::fingerprint("/work/project"));

    // Write access is limited to the project root: the list of writable roots holds exactly the
    // project's own fingerprint.
    const auto release = resolver.resolve(TaskType::release, "/work/project", policyHash);
    EXPECT_EQ(release.mode, SandboxMode::workspaceWrite);
    EXPECT_EQ(release.writableRootFingerprints, std::vector<std::string>{release.projectRootFingerprint});
    for (auto type : {TaskType::question, TaskType::planning, TaskType::documentation}) {
        EXPECT_EQ(resolver.resolve(type, "/p", policyHash).mode, SandboxMode::readOnly);
    }
    EXPECT_EQ(resolver.resolve(TaskType::implementation, "/p", policyHash).mode, SandboxMode::workspaceWrite);

    // The root is standardised before it is fingerprinted.
    EXPECT_EQ(resolver.resolve(TaskType::review, "/work/project/", policyHash), review);
    // Whole profiles are compared, so a trailing slash, a dot segment or a parent segment must not
    // alter the fingerprint; otherwise one directory would look like several projects.
    EXPECT_EQ(resolver.resolve(TaskType::review, "/work/./project", policyHash), review);
    EXPECT_EQ(resolver.resolve(TaskType::review, "/work/x/../project", policyHash), review);
}

TEST(SandboxProfile, FingerprintCoversEveryField) {
    const auto profile = resolver.resolve(TaskType::review, "/work/project", policyHash);
    // The hashed text is mode, project root, writable roots, network flag and policy hash,
    // separated by newlines. Without writable roots their line stays empty but is still present,
    // which gives the two newlines in a row. Changing this layout changes every fingerprint.
    EXPECT_EQ(profile.fingerprint(),
              PromptPrivacy::fingerprint("readOnly\n" + profile.projectRootFingerprint + "\n\nfalse\n" + policyHash));
    auto network = profile;
    network.commandNetworkEnabled = true;
    auto policy = profile;
    policy.policyHash = PromptPrivacy::fingerprint("other");
    auto mode = profile;
    mode.mode = SandboxMode::workspaceWrite;
    for (const auto& changed : {network, policy, mode}) EXPECT_NE(changed.fingerprint(), profile.fingerprint());

    // The repeated "/a" is kept, so three entries remain. They are sorted by fingerprint, which
    // needn't match the order of the paths, and joined with commas when hashed.
    const auto two = SandboxProfile::make(SandboxMode::workspaceWrite, "/r", {"/b", "/a", "/a"}, false, policyHash);
    EXPECT_EQ(two.writableRootFingerprints.size(), 3u);
    EXPECT_TRUE(std::is_sorted(two.writableRootFingerprints.begin(), two.writableRootFingerprints.end()));
    EXPECT_EQ(two.fingerprint(),
              PromptPrivacy::fingerprint("workspaceWrite\n" + two.projectRootFingerprint + "\n" +
                                         two.writableRootFingerprints[0] + "," + two.writableRootFingerprints[1] + "," +
                                         two.writableRootFingerprints[2] + "\nfalse\n" + policyHash));
}

TEST(SandboxProfile, ValidationChecksInOrder) {
    const auto recommended = resolver.resolve(TaskType::implementation, "/work/project", policyHash);
    EXPECT_EQ(validationError(recommended, recommended, policyHash), std::nullopt);

    auto danger = recommended;
    // Both sides are identical here and the policy hash is current, so the mode is refused for
    // itself and not for a mismatch.
    danger.mode = SandboxMode::dangerFullAccess;
    EXPECT_EQ(validationError(danger, danger, policyHash), Kind::unsupportedMode);
    auto external = recommended;
    external.mode = SandboxMode::externalSandbox;
    // The current hash is stale as well, yet the mode error is reported, so the mode is checked
    // before the policy.
    EXPECT_EQ(validationError(recommended, external, "stale"), Kind::unsupportedMode);

    // This profile has an extra root and a stale policy hash. The root error wins, which places
    // the root check ahead of the drift check.
    auto twoRoots =
        SandboxProfile::make(SandboxMode::workspaceWrite, "/work/project", {"/work/project", "/tmp"}, false, "stale");
    EXPECT_EQ(validationError(recommended, twoRoots, policyHash), Kind::additionalWritableRoot);
    // There is just one writable root, but it is the parent of the project, so the check compares
    // the root itself and not only how many there are.
    auto otherRoot = SandboxProfile::make(SandboxMode::workspaceWrite, "/work/project", {"/work"}, false, policyHash);
    EXPECT_EQ(validationError(recommended, otherRoot, policyHash), Kind::additionalWritableRoot);

    auto network = recommended;
    network.commandNetworkEnabled = true;
    EXPECT_EQ(validationError(recommended, network, policyHash), Kind::policyDrift);
    // The two profiles agree with each other; drift is reported because neither carries the hash
    // that is current now.
    EXPECT_EQ(validationError(recommended, recommended, PromptPrivacy::fingerprint("changed")), Kind::policyDrift);

    // A read-only profile has no writable roots and passes the root check.
    const auto readOnly = resolver.resolve(TaskType::question, "/work/project", policyHash);
    EXPECT_EQ(validationError(readOnly, readOnly, policyHash), std::nullopt);
    // The actual profile is stricter than recommended and has the same policy hash, but any
    // difference that gets past the mode and root checks still counts as drift.
    EXPECT_EQ(validationError(recommended, readOnly, policyHash), Kind::policyDrift);
}

TEST(SandboxProfile, JsonFormKeepsStoredOrder) {
    const auto profile = resolver.resolve(TaskType::release, "/work/project", policyHash);
    EXPECT_EQ(json::decode<SandboxProfile>(json::encode(profile)), profile);
    // The roots are deliberately out of order: decoding keeps b before a, and the fingerprint
    // hashes "b,a". Sorting on load would give a stored profile a different fingerprint.
    const auto stored =
        json::parse(R"({"mode":"workspaceWrite","projectRootFingerprint":"r",)"
                    R"("writableRootFingerprints":["b","a"],"commandNetworkEnabled":false,"policyHash":"h"})");
    const auto decoded = json::decode<SandboxProfile>(stored);
    EXPECT_EQ(decoded.writableRootFingerprints, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(decoded.fingerprint(), PromptPrivacy::fingerprint("workspaceWrite\nr\nb,a\nfalse\nh"));
    auto unknownMode = stored;
    // An unknown mode name is an error and doesn't fall back to a default mode.
    unknownMode["mode"] = "fullAccess";
    EXPECT_THROW(json::decode<SandboxProfile>(unknownMode), JsonDecodeError);
    auto missing = stored;
    missing.erase("policyHash");
    EXPECT_THROW(json::decode<SandboxProfile>(missing), JsonDecodeError);
}
