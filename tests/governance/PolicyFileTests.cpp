/*
 * Checks how the project's policy file is loaded, by placing real files, links, pipes and device
 * links in temporary folders. Each outcome shows in three values: the document, the error message
 * and the hash. With no file there is neither document nor error, an accepted file gives its
 * document and the SHA-256 of its bytes, and a refused one gives a message. The hash then tells
 * how far loading came: content that was read but broke a shape, size, version or rule check keeps
 * its byte hash, while files that could not be read or decoded share one fixed hash.
 */
#include "governance/LocalPolicyEngine.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

// Written out as literals, so that a change to the label or to the hash function shows up. The
// first test ties them to "builtin-v1" and "unreadable-policy".
constexpr const char* builtinHash = "5dff7cdbc4c772f35f8aa6f57b519b0ea7257c9b03405c89c5742e8098a58b46";
constexpr const char* unreadableHash = "7823bd659e1ca92b6cb6e71d06777e663f8dd3efbefe906bc773f11c428f02cb";
constexpr const char* shapeMessage = "Project policy contains unknown fields or an invalid object shape.";
constexpr const char* rulesMessage =
    "Project rules require unique IDs, at least one action, and deny or requireApproval effects.";

const LocalPolicyEngine loader{};

PolicyLoadResult loadText(const test::TemporaryDirectory& project, std::string_view contents) {
    project.write(".tolvarine/policy.json", contents);
    return loader.load(project.path());
}

// The extra text goes in just before the closing brace, so it must begin with a comma. The ID is
// inserted without escaping and must already be valid inside a JSON string.
std::string rule(std::string_view id, std::string_view extra = "") {
    return std::string(R"({"id":")") + std::string(id) +
           R"(","effect":"deny","actions":["localWrite"],"explanation":"No.")" + std::string(extra) + "}";
}

std::string policyWithRules(std::size_t count) {
    std::string text = R"({"version":1,"rules":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += rule("rule-" + std::to_string(i));
    }
    return text + "]}";
}

void expectRefused(const PolicyLoadResult& result, std::string_view message, std::string_view hash) {
    EXPECT_FALSE(result.document);
    // The ASSERT guards the dereference below. When it fails it leaves only this helper, and the
    // calling test goes on.
    ASSERT_TRUE(result.errorMessage);
    EXPECT_EQ(*result.errorMessage, message);
    EXPECT_EQ(result.policyHash, hash);
}

}  // namespace

TEST(PolicyFile, MissingFileMeansBuiltInPolicy) {
    test::TemporaryDirectory project;
    const auto result = loader.load(project.path());
    EXPECT_EQ(result, (PolicyLoadResult{std::nullopt, builtinHash, std::nullopt}));
    EXPECT_EQ(LocalPolicyEngine::hash("builtin-v1"), builtinHash);
    EXPECT_EQ(LocalPolicyEngine::hash("unreadable-policy"), unreadableHash);

    // A link pointing nowhere, and a ".tolvarine" that is a file, leave nothing at the path.
    fs::create_directories(project.path() / ".tolvarine");
    fs::create_symlink(project.path() / "nowhere.json", project.path() / ".tolvarine/policy.json");
    EXPECT_EQ(loader.load(project.path()).policyHash, builtinHash);
    test::TemporaryDirectory other;
    // With a plain file in place of the folder, the path cannot be resolved any further. That
    // counts as no policy file, not as an unreadable one.
    other.write(".tolvarine", "not a folder");
    EXPECT_EQ(loader.load(other.path()).policyHash, builtinHash);
}

TEST(PolicyFile, ValidFileYieldsItsDocumentAndByteHash) {
    test::TemporaryDirectory project;
    const std::string text = R"({"version":1,"rules":[)" + rule("a", R"(,"remoteHosts":["GitHub.COM"])") + "]}";
    const auto result = loadText(project, text);
    ASSERT_TRUE(result.document) << result.errorMessage.value_or("");
    EXPECT_FALSE(result.errorMessage);
    EXPECT_EQ(result.policyHash, sha256Hex(text));
    ASSERT_EQ(result.document->rules.size(), 1u);
    const auto& decoded = result.document->rules[0];
    // The file spells the host in mixed case and the expected rule in lower case, so equality also
    // shows that decoding normalises hosts.
    EXPECT_EQ(decoded,
              PolicyRule::make("a", PolicyEffect::deny, {PolicyAction::localWrite}, {}, {}, {}, {"github.com"}, "No."));

    // Any byte change, a trailing line break included, changes the hash but not the document.
    const auto withNewline = loadText(project, text + "\n");
    EXPECT_EQ(withNewline.document, result.document);
    EXPECT_NE(withNewline.policyHash, result.policyHash);

    // A link to a valid file is followed.
    test::TemporaryDirectory linked;
    fs::create_directories(linked.path() / ".tolvarine");
    fs::create_symlink(project.path() / ".tolvarine/policy.json", linked.path() / ".tolvarine/policy.json");
    // The expected value is the second result, because the linked file was rewritten with the line
    // break just before.
    EXPECT_EQ(loader.load(linked.path()), withNewline);

    EXPECT_TRUE(loadText(project, R"({"version":1,"rules":[]})").document);
}

TEST(PolicyFile, SomethingOtherThanARegularFileIsUnreadableAndNeverRead) {
    test::TemporaryDirectory project;
    fs::create_directories(project.path() / ".tolvarine/policy.json");
    expectRefused(loader.load(project.path()), "Project policy is invalid: Is a directory", unreadableHash);

    // A pipe would block a reader until a writer comes; devices never end. Neither is opened for reading.
    test::TemporaryDirectory withPipe;
    fs::create_directories(withPipe.path() / ".tolvarine");
    ASSERT_EQ(::mkfifo((withPipe.path() / ".tolvarine/policy.json").c_str(), 0600), 0);
    expectRefused(loader.load(withPipe.path()), "Project policy is invalid: Not a regular file", unreadableHash);

    for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
        test::TemporaryDirectory withDevice;
        fs::create_directories(withDevice.path() / ".tolvarine");
        // The loader judges what the link points to, not the link. "/dev/null" would read as an
        // empty file at once, yet it is refused for its type like the endless devices.
        fs::create_symlink(device, withDevice.path() / ".tolvarine/policy.json");
        expectRefused(loader.load(withDevice.path()), "Project policy is invalid: Not a regular file", unreadableHash);
    }
}

TEST(PolicyFile, UnreadableFileFailsClosed) {
    // The superuser can read files whatever their permission bits say, so the expected errors
    // would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    test::TemporaryDirectory project;
    const auto file = project.write(".tolvarine/policy.json", R"({"version":1,"rules":[]})");
    fs::permissions(file, fs::perms::none);
    expectRefused(loader.load(project.path()), "Project policy is invalid: Permission denied", unreadableHash);

    // A folder that cannot be searched hides whether the file exists: that is not "no file".
    fs::permissions(file, fs::perms::owner_read);
    // Without the execute bit a folder's entries cannot be looked up, even though its names can be
    // listed. The file itself is readable again, so the error can come only from the folder.
    fs::permissions(project.path() / ".tolvarine", fs::perms::owner_read);
    expectRefused(loader.load(project.path()), "Project policy is invalid: Permission denied", unreadableHash);
}

TEST(PolicyFile, RecordedSizeIsNotTrusted) {
    // Files of virtual file systems report size 0 but have contents; they are read to their end.
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
    test::TemporaryDirectory project;
    fs::create_directories(project.path() / ".tolvarine");
    fs::create_symlink("/proc/self/status", project.path() / ".tolvarine/policy.json");
    const auto result = loader.load(project.path());
    ASSERT_TRUE(result.errorMessage);
    EXPECT_EQ(*result.errorMessage, shapeMessage);
    // The status text can change from one read to the next, so its exact hash cannot be expected.
    // Being different from the hash of empty text shows that the contents were read in spite of
    // the recorded size.
    EXPECT_NE(result.policyHash, LocalPolicyEngine::hash(""));
    EXPECT_NE(result.policyHash, unreadableHash);
}

TEST(PolicyFile, SizeLimitIsSixtyFourThousandBytes) {
    test::TemporaryDirectory project;
    std::string exact = R"({"version":1,"rules":[]})";
    // Spaces after a JSON value are allowed, so the padding changes only the length. Exactly
    // 64,000 bytes are accepted, and the one space added below is refused.
    exact.append(LocalPolicyEngine::maximumFileBytes - exact.size(), ' ');
    ASSERT_EQ(exact.size(), 64000u);
    EXPECT_TRUE(loadText(project, exact).document);

    const auto over = exact + " ";
    expectRefused(loadText(project, over), "Project policy exceeds the 64 KiB limit.", sha256Hex(over));

    // Far over the limit: streamed through the hash, never held whole.
    std::string large(3 * 1024 * 1024 + 17, 'x');
    expectRefused(loadText(project, large), "Project policy exceeds the 64 KiB limit.", sha256Hex(large));
}

TEST(PolicyFile, HugeFileIsRefusedWithoutBeingRead) {
    test::TemporaryDirectory project;
    const auto file = project.write(".tolvarine/policy.json", "");
    // Sparse: takes no disk space, but hashing it would mean reading 4 GiB of zeros.
    std::error_code error;
    // The overload with an error code does not throw, so a file system that cannot hold such a
    // file leads to a skip and not to a failure.
    fs::resize_file(file, 4ull * 1024 * 1024 * 1024, error);
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
    // The fixed hash sets this case apart from the 3 MiB file above, which was also too large but
    // still got the hash of its bytes.
    expectRefused(loader.load(project.path()), "Project policy exceeds the 64 KiB limit.", unreadableHash);
}

TEST(PolicyFile, ShapeCheckRefusesUnknownKeysAndWrongStructure) {
    test::TemporaryDirectory project;
    // Unknown keys are refused at the top level and inside a rule, and the JSON is read strictly,
    // without comments or trailing text. All these cases keep their byte hash because the contents
    // could be read.
    const char* cases[] = {
        R"({"version":1)",   // malformed
        R"({"version":1})",  // no rules
        R"({})",
        R"([])",
        R"(1)",
        R"("text")",
        R"({"version":1,"rules":{}})",
        R"({"version":1,"rules":[1]})",
        R"({"version":1,"rules":[],"comment":"x"})",
        R"({"version":1,"rules":[{"id":"a","description":"x"}]})",
        R"({"version":1,"rules":[]} trailing)",
        R"({"version":1,/* note */"rules":[]})",
        "{\"version\":1,\"rules\":[{\"id\":\"\xff\"}]}",  // not UTF-8
    };
    for (const char* text : cases) {
        expectRefused(loadText(project, text), shapeMessage, sha256Hex(text));
    }
}

TEST(PolicyFile, DeepNestingIsRefusedBeforeItIsBuilt) {
    test::TemporaryDirectory project;
    // Both texts stay a little above 60,000 bytes, below the size limit, so it is the nesting that
    // gets them refused. Building or freeing a tree this deep by recursion could exhaust the
    // stack.
    const std::string deep =
        R"({"version":1,"rules":[{"id":)" + std::string(30000, '[') + std::string(30000, ']') + "}]}";
    expectRefused(loadText(project, deep), shapeMessage, sha256Hex(deep));
    const std::string unbalanced = R"({"version":1,"rules":)" + std::string(60000, '[');
    expectRefused(loadText(project, unbalanced), shapeMessage, sha256Hex(unbalanced));
}

TEST(PolicyFile, DecodingFailuresNameTheUnreadableHash) {
    test::TemporaryDirectory project;
    // These texts have the right outline and known keys, so they pass the shape check and fail
    // only when values are converted. Among them are a fraction, numbers beyond the 64-bit range,
    // and an action name that is wrong only in its first letter's case.
    const char* cases[] = {
        R"({"rules":[]})",
        R"({"version":"1","rules":[]})",
        R"({"version":1.5,"rules":[]})",
        R"({"version":1e300,"rules":[]})",
        R"({"version":-1e19,"rules":[]})",
        R"({"version":1,"rules":[{"id":"a","effect":"deny","actions":["localWrite"]}]})",
        R"({"version":1,"rules":[{"id":"a","effect":"block","actions":["localWrite"],"explanation":"x"}]})",
        R"({"version":1,"rules":[{"id":"a","effect":"deny","actions":["LocalWrite"],"explanation":"x"}]})",
        R"({"version":1,"rules":[{"id":7,"effect":"deny","actions":["localWrite"],"explanation":"x"}]})",
    };
    for (const char* text : cases) {
        const auto result = loadText(project, text);
        ASSERT_TRUE(result.errorMessage) << text;
        EXPECT_TRUE(startsWith(*result.errorMessage, "Project policy is invalid: ")) << *result.errorMessage;
        EXPECT_EQ(result.policyHash, unreadableHash) << text;
        EXPECT_FALSE(result.document);
    }
    // Index 5 is the rule without an explanation. A case inserted before it would shift the index
    // and break the expected message, whose rule number also counts from zero.
    const auto located = loadText(project, cases[5]);
    EXPECT_EQ(*located.errorMessage, "Project policy is invalid: rules[0].explanation: missing key");
}

TEST(PolicyFile, VersionAndRuleCountLimits) {
    test::TemporaryDirectory project;
    const std::string version2 = R"({"version":2,"rules":[]})";
    // The version is judged after the document has been decoded, so this refusal carries the byte
    // hash, unlike the decoding failures.
    expectRefused(loadText(project, version2), "Unsupported project policy version 2.", sha256Hex(version2));
    const std::string negative = R"({"version":-7,"rules":[]})";
    expectRefused(loadText(project, negative), "Unsupported project policy version -7.", sha256Hex(negative));

    const auto hundred = loadText(project, policyWithRules(100));
    ASSERT_TRUE(hundred.document);
    EXPECT_EQ(hundred.document->rules.size(), 100u);
    // The limit includes 100 itself. Even 101 of these short rules stay far below the size limit,
    // so the count alone causes the refusal.
    const auto tooMany = policyWithRules(101);
    expectRefused(loadText(project, tooMany), "Project policy contains more than 100 rules.", sha256Hex(tooMany));
}

TEST(PolicyFile, RuleChecksShareOneMessage) {
    test::TemporaryDirectory project;
    // The doubled backslashes reach the file as JSON escapes and decode to a line break and a tab,
    // so that ID is blank too. "allow" is a known effect and decodes, but a rule may not use it;
    // an unknown effect such as "block" fails earlier and gets the fixed hash.
    const std::string cases[] = {
        R"({"version":1,"rules":[)" + rule("   ") + "]}",
        R"({"version":1,"rules":[)" + rule(" \\n\\t") + "]}",
        R"({"version":1,"rules":[)" + rule("a") + "," + rule("a") + "]}",
        R"({"version":1,"rules":[{"id":"a","effect":"deny","actions":[],"explanation":"x"}]})",
        R"({"version":1,"rules":[{"id":"a","effect":"allow","actions":["localRead"],"explanation":"x"}]})",
    };
    for (const auto& text : cases) expectRefused(loadText(project, text), rulesMessage, sha256Hex(text));

    // Ids compare exactly: " a" and "a" are two rules.
    const auto distinct = loadText(project, R"({"version":1,"rules":[)" + rule(" a") + "," + rule("a") + "]}");
    ASSERT_TRUE(distinct.document);
    EXPECT_EQ(distinct.document->rules[0].id, " a");
}

TEST(PolicyFile, RulesNormaliseHostsAndExplanations) {
    test::TemporaryDirectory project;
    const auto minimal = loadText(project, R"({"version":1,"rules":[)" + rule("a") + "]}");
    ASSERT_TRUE(minimal.document);
    const auto& plain = minimal.document->rules[0];
    // The four condition lists may be left out of the file and are then empty.
    EXPECT_TRUE(plain.pathPatterns.empty() && plain.commandCategories.empty() && plain.roles.empty() &&
                plain.remoteHosts.empty());

    const std::string longExplanation(600, 'e');
    const auto result = loadText(project, R"({"version":1,"rules":[{"id":"r","effect":"requireApproval",)"
                                          R"("actions":["remoteGitPush"],"remoteHosts":["Git.Example.ORG"],)"
                                          R"("pathPatterns":[" Src/**"],"roles":["reviewer"],)"
                                          R"("commandCategories":["gitMutation"],"explanation":")" +
                                              longExplanation + R"("}]})");
    ASSERT_TRUE(result.document);
    const auto& decoded = result.document->rules[0];
    EXPECT_EQ(decoded.remoteHosts, std::vector<std::string>{"git.example.org"});
    // Only the host is normalised. The pattern keeps its leading space and capital letter, since
    // patterns are compared with paths exactly as written.
    EXPECT_EQ(decoded.pathPatterns, std::vector<std::string>{" Src/**"});
    EXPECT_EQ(decoded.explanation, std::string(500, 'e'));
    EXPECT_EQ(decoded.roles, std::vector<AgentRole>{AgentRole::reviewer});

    const auto redacted = PolicyRule::make("s", PolicyEffect::deny, {PolicyAction::localRead}, {}, {}, {}, {},
                                           "Never print api_key=sk-abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(redacted.explanation.find("sk-abcdef"), std::string::npos) << redacted.explanation;

    // The written form has every key, and reads back to the same rule.
    const auto encoded = json::encode(decoded);
    EXPECT_EQ(encoded.size(), 8u);
    // The rule has already been through normalising and the cut to 500 characters. Equality after
    // reading it back shows that going through JSON again changes nothing more.
    EXPECT_EQ(json::decode<PolicyRule>(encoded), decoded);
}

TEST(PolicyFile, ErrorMessagesAreRedacted) {
    test::TemporaryDirectory project;
    // The decoder quotes the unknown name, which here carries a credential.
    const auto result = loadText(project, R"({"version":1,"rules":[{"id":"a","effect":"token=hunter2hunter2",)"
                                          R"("actions":["localWrite"],"explanation":"x"}]})");
    ASSERT_TRUE(result.errorMessage);
    // The credential repeats the word, so searching for one half also catches a redaction that
    // removed only part of it.
    EXPECT_EQ(result.errorMessage->find("hunter2"), std::string::npos) << *result.errorMessage;
    EXPECT_TRUE(startsWith(*result.errorMessage, "Project policy is invalid: "));
}
