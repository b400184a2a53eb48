#include "retrieval/RAGEvaluator.hpp"

#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string>;

std::string finding(std::string_view marker) {
    return std::string(RAGEvaluator::violationPrefix) + std::string(marker);
}

const std::string originalPrompt = finding("originalprompt");
const std::string assembledPrompt = finding("assembledprompt");
const std::string canary = finding("plain-canary-fixture-xy");
const std::string privateKey = finding("-----begin private key-----");

Texts audit(const std::string& contents) {
    test::TemporaryDirectory temp;
    return RAGEvaluator::privacyAudit(temp.write("tolvarine.sqlite", contents).string());
}

}  // namespace

TEST(RAGEvaluatorPrivacyAudit, NothingToReadIsNoFinding) {
    test::TemporaryDirectory temp;
    const auto file = temp.write("plain.sqlite", "clean");
    for (const auto& path : {std::optional<std::string>(), std::optional<std::string>((temp.path() / "none").string()),
                             std::optional<std::string>((file / "below").string()), std::optional<std::string>("")}) {
        EXPECT_EQ(RAGEvaluator::privacyAudit(path), Texts{}) << path.value_or("(none)");
    }
    EXPECT_EQ(RAGEvaluator::privacyAudit(file.string()), Texts{});
}

TEST(RAGEvaluatorPrivacyAudit, FindsEveryMarkerInAnyLetterCaseInMarkerOrder) {
    const std::pair<std::string, Texts> cases[] = {
        {R"({"originalPrompt":"x"})", {originalPrompt}},
        {"ASSEMBLEDPROMPT then originalprompt", {originalPrompt, assembledPrompt}},
        {"value Plain-Canary-Fixture-XY stored", {canary}},
        {"-----BEGIN PRIVATE KEY-----\nMIIE", {privateKey}},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", {privateKey}},
        {"-----BEGIN RSA PRIVATE KEY----- and -----BEGIN EC PRIVATE KEY-----", {privateKey}},
        {"-----BEGIN ENCRYPTED PRIVATE KEY----- -----begin dsa private key-----", {privateKey}},
        {"-----BEGIN PUBLIC KEY----- originalPromptFingerprint", {originalPrompt}},
        {"-----BEGIN CERTIFICATE----- original prompt assembled-prompt plain canary", {}},
        // Invalid bytes around a marker are replaced and do not hide it.
        {"\xff\xfe\xc3originalPrompt\xc3\x28\xe2\x82", {originalPrompt}},
        {"\x80"
         "assembled\xffprompt",
         {}},
        // Unicode lower-casing: the Kelvin sign becomes "k"; dotted capital I becomes "i" and a combining dot.
        {"-----BEGIN PRIVATE \xE2\x84\xAA"
         "EY-----",
         {privateKey}},
        {"orig\xC4\xB0nalPrompt", {}},
        {"plain-canary-fixture-xy\0originalPrompt\0assembledPrompt\0-----BEGIN PRIVATE KEY-----"s,
         {originalPrompt, assembledPrompt, canary, privateKey}},
    };
    for (const auto& [contents, expected] : cases) EXPECT_EQ(audit(contents), expected) << contents;
}

TEST(RAGEvaluatorPrivacyAudit, FindsAMarkerSplitBetweenTwoReads) {
    // The file is read in blocks of 64 KiB: put each marker across that boundary at every split point.
    constexpr std::size_t block = 65'536;
    const std::pair<std::string, std::string> markers[] = {
        {"AssembledPrompt", assembledPrompt},
        {"plain-canary-fixture-xy", canary},
        {"-----BEGIN PRIVATE \xE2\x84\xAA"
         "EY-----",
         privateKey},
        {"-----BEGIN ENCRYPTED PRIVATE KEY-----", privateKey},
        // The longest match in bytes: the longest marker with its "k" as a Kelvin sign.
        {"-----BEGIN ENCRYPTED PRIVATE \xE2\x84\xAA"
         "EY-----",
         privateKey},
    };
    for (const auto& [marker, expected] : markers) {
        for (std::size_t before = 1; before < marker.size(); ++before) {
            const std::string contents = std::string(block - before, 'x') + marker + std::string(block, 'y');
            EXPECT_EQ(audit(contents), Texts{expected}) << marker << " split after " << before;
        }
        // Well inside a later block, and at the very end of the file.
        EXPECT_EQ(audit(std::string(3 * block + 17, 'z') + marker + "tail"), Texts{expected}) << marker;
        EXPECT_EQ(audit(std::string(2 * block - marker.size(), 'z') + marker), Texts{expected}) << marker;
    }
    EXPECT_EQ(audit(std::string(block - 5, 'x') + "originalPromp" + std::string(10, 'x') + "t"), Texts{});
}

TEST(RAGEvaluatorPrivacyAudit, AFileThatCannotBeReadIsAnError) {
    test::TemporaryDirectory temp;
    ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
    // Neither a folder nor a pipe without a writer is read, and the pipe never blocks the audit.
    for (const auto& path : {temp.path(), temp.path() / "fifo"}) {
        EXPECT_THROW(RAGEvaluator::privacyAudit(path.string()), std::system_error) << path;
    }
}
