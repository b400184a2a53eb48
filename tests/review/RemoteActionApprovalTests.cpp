// The one-time approval scheme: the fingerprint rule, intents, consumption, audits, the payload digests
// of the actions on an existing pull request, and the errors' texts.
#include "review/GitHubPullRequestError.hpp"
#include "review/RemoteActionApproval.hpp"
#include "review/RemoteActionAudit.hpp"
#include "review/RemoteActionFingerprint.hpp"
#include "review/RemoteActionIntents.hpp"

#include "ReviewFixtures.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <type_traits>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// The three hash-like fields are filled with different letters, so a swap of any two of them would
// change the fingerprint. The id is random on each call, so a test that compares intents has to
// keep one and copy it.
RemoteActionIntent sampleIntent() {
    return RemoteActionIntent{Uuid::random(),
                              RemoteActionKind::pushAndCreatePullRequest,
                              "octo/widgets",
                              "feature/upload",
                              "main",
                              std::string(40, 'a'),
                              std::string(64, 'b'),
                              std::string(64, 'c'),
                              reviewTime};
}

TEST(RemoteActionFingerprint, JoinsThePartsWithTheUnitSeparatorWithoutTrimming) {
    EXPECT_EQ(RemoteActionFingerprint::value(std::vector<std::string>{}), sha256Hex(""));
    // A separator goes only between parts. An empty list and a list of one empty part therefore
    // both hash the empty text, while two empty parts hash a single 0x1F.
    EXPECT_EQ(RemoteActionFingerprint::value({""}), sha256Hex(""));
    EXPECT_EQ(RemoteActionFingerprint::value({"", ""}), sha256Hex("\x1F"));
    // The literal is split because a hex escape takes in every hex digit that follows it. Written
    // in one piece, the b would become part of the escape instead of the first letter of the
    // second part.
    EXPECT_EQ(RemoteActionFingerprint::value({"a", "b c"}), sha256Hex("a\x1F"
                                                                      "b c"));
    EXPECT_NE(RemoteActionFingerprint::value({"title "}), RemoteActionFingerprint::value({"title"}));
    const auto value = RemoteActionFingerprint::value({"x"});
    EXPECT_EQ(value.size(), 64u);
    EXPECT_EQ(value, lowercased(value));
}

TEST(RemoteActionIntent, FingerprintsTheSevenPartsOnly) {
    const auto intent = sampleIntent();
    // The copy differs only in its id and creation time, the two fields left out of the
    // fingerprint. An intent built again later for the same action thus still matches.
    auto copy = intent;
    copy.id = Uuid::random();
    copy.createdAt = reviewTime + std::chrono::hours{3};
    EXPECT_EQ(copy.fingerprint(), intent.fingerprint());
    // The order of the parts is fixed: the kind by its name, repository, head branch, base branch,
    // head SHA, payload digest and policy hash. Reordering them would change every fingerprint.
    EXPECT_EQ(intent.fingerprint(),
              RemoteActionFingerprint::value({"pushAndCreatePullRequest", "octo/widgets", "feature/upload", "main",
                                              std::string(40, 'a'), std::string(64, 'b'), std::string(64, 'c')}));
    // One change for each fingerprinted part. The sample hashes hold only a, b or c, so writing f
    // over the first character is sure to alter them. A part added to the fingerprint needs its
    // own entry here.
    const std::vector<void (*)(RemoteActionIntent&)> changes{
        [](RemoteActionIntent& i) { i.kind = RemoteActionKind::refreshPullRequestChecks; },
        [](RemoteActionIntent& i) { i.repository = "octo/other"; },
        [](RemoteActionIntent& i) { i.headBranch += "x"; },
        [](RemoteActionIntent& i) { i.baseBranch = "develop"; },
        [](RemoteActionIntent& i) { i.headSHA[0] = 'f'; },
        [](RemoteActionIntent& i) { i.payloadDigest[0] = 'f'; },
        [](RemoteActionIntent& i) { i.policyHash[0] = 'f'; },
    };
    for (const auto change : changes) {
        // Each change starts from a fresh copy, so a difference can come only from that one field.
        auto changed = intent;
        change(changed);
        EXPECT_NE(changed.fingerprint(), intent.fingerprint());
    }
    EXPECT_EQ(json::decode<RemoteActionIntent>(json::encode(intent)), intent);
    auto unknownKind = json::encode(intent);
    // A kind that is not known must fail to decode rather than fall back to some default action.
    unknownKind["kind"] = "deleteRepository";
    EXPECT_THROW(json::decode<RemoteActionIntent>(unknownKind), JsonDecodeError);
    auto missing = json::encode(intent);
    missing.erase("policyHash");
    EXPECT_THROW(json::decode<RemoteActionIntent>(missing), JsonDecodeError);
}

// Only consuming an approval makes the proof the adapter asks for; a copy of a real one is still that one.
static_assert(!std::is_default_constructible_v<ConsumedRemoteActionApproval>);
// The trait is evaluated outside the class and its friends, so it is also false when such a
// constructor exists but is private.
static_assert(!std::is_constructible_v<ConsumedRemoteActionApproval, Uuid, std::string, Date>);
// An aggregate could be filled in with braces by any caller, with no approval consumed.
static_assert(!std::is_aggregate_v<ConsumedRemoteActionApproval>);
static_assert(std::is_copy_constructible_v<ConsumedRemoteActionApproval>);

TEST(RemoteActionApproval, IsConsumedOnceAndOnlyForItsIntent) {
    const auto intent = sampleIntent();
    auto approval = RemoteActionApproval::make(Uuid::random(), intent, reviewTime);
    EXPECT_EQ(approval.intentFingerprint, intent.fingerprint());
    EXPECT_EQ(approval.consumedAt, std::nullopt);

    // Only the policy hash differs, which is enough to change the fingerprint and have the
    // approval refused. The refused call must leave consumedAt empty, or the matching call below
    // would fail as well.
    auto otherPolicy = intent;
    otherPolicy.policyHash = std::string(64, 'd');
    EXPECT_THROW(approval.consume(otherPolicy, reviewTime), GitHubPullRequestError);
    EXPECT_EQ(approval.consumedAt, std::nullopt);

    // One minute after the creation time, so that a proof carrying the creation time by mistake
    // would be noticed.
    const auto consumedAt = reviewTime + std::chrono::minutes{1};
    const auto consumed = approval.consume(intent, consumedAt);
    EXPECT_EQ(consumed.approvalID(), approval.id);
    EXPECT_EQ(consumed.intentFingerprint(), intent.fingerprint());
    EXPECT_EQ(consumed.consumedAt(), consumedAt);
    EXPECT_EQ(approval.consumedAt, consumedAt);
    // The intent still matches here, so only the earlier consumption can cause the refusal. The
    // error is caught by hand because its value and text are checked too, which EXPECT_THROW does
    // not allow.
    try {
        approval.consume(intent, consumedAt);
        FAIL() << "consumed twice";
    } catch (const GitHubPullRequestError& error) {
        EXPECT_EQ(error, GitHubPullRequestError::approvalMismatch());
        EXPECT_EQ(error.errorDescription(),
                  "The one-time remote approval is missing, consumed, or no longer matches the current intent.");
    }
    EXPECT_EQ(approval.consumedAt, consumedAt);
}

TEST(RemoteActionAudit, StoresARedactedOutcomeOfAtMostFiveHundredCharacters) {
    const auto make = [](std::string_view outcome) {
        return RemoteActionAudit::make(Uuid::random(), Uuid::random(), RemoteActionKind::refreshPullRequestChecks,
                                       std::string(64, 'e'), std::string(64, 'f'), outcome, reviewTime);
    };
    EXPECT_EQ(make(std::string(600, 'o')).outcome, std::string(500, 'o'));
    // Redaction comes before the cut. "failed: key [REDACTED] " takes 23 characters, leaving room
    // for 477 of the 600 z's. Cutting first would keep the 46 characters up to the key's trailing
    // space and 454 z's, which redaction would then shrink to 477 in all, not 500.
    const auto keyed = make("failed: key sk-abcdefghijklmnopqrstuvwxyz0123 " + std::string(600, 'z'));
    EXPECT_TRUE(keyed.outcome.starts_with("failed: key [REDACTED] zzz"));
    EXPECT_EQ(graphemeCount(keyed.outcome), 500u);

    auto stored = json::encode(keyed);
    stored["outcome"] = std::string(700, 'x');  // taken as stored, not cut again
    EXPECT_EQ(json::decode<RemoteActionAudit>(stored).outcome.size(), 700u);
    EXPECT_EQ(json::decode<RemoteActionAudit>(json::encode(keyed)), keyed);
}

TEST(RemoteActionIntents, DigestsTheOpenCommentsWhateverTheirOrder) {
    auto general = generalComment("a:b.txt", "x|y");
    // The fixture gives random ids, but the digest text contains the ids and is ordered by them,
    // so both are fixed here.
    general.id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    auto line = lineComment("c.txt", DiffReviewCommentSide::newSide, 7, "z", "fix");
    line.id = *Uuid::parse("00000000-0000-4000-8000-000000000002");
    const auto digest = RemoteActionIntents::commentPayloadDigest({line, general});
    // Each comment adds id, file, side, line and message joined by colons, and a bar stands
    // between comments. The general comment has no line, which leaves two colons in a row. Colons
    // and bars inside a file name or message go in as they are, and the anchor text "z" does not
    // appear.
    EXPECT_EQ(digest, PromptPrivacy::fingerprint("00000000-0000-4000-8000-000000000001:a:b.txt:general::x|y|"
                                                 "00000000-0000-4000-8000-000000000002:c.txt:new:7:fix"));
    // The same two comments in the opposite order give the same digest, so an approval does not
    // depend on how the list was sorted.
    EXPECT_EQ(RemoteActionIntents::commentPayloadDigest({general, line}), digest);
    EXPECT_EQ(RemoteActionIntents::commentPayloadDigest({}), PromptPrivacy::fingerprint(""));
    EXPECT_NE(RemoteActionIntents::commentPayloadDigest({line}), digest);

    EXPECT_EQ(RemoteActionIntents::checksPayloadDigest(42), PromptPrivacy::fingerprint("checks:42"));
    EXPECT_NE(RemoteActionIntents::checksPayloadDigest(43), RemoteActionIntents::checksPayloadDigest(42));

    PullRequestRecord record;
    // The host is given in mixed case on purpose: the last check of this test expects it in lower
    // case.
    record.repository = GitHubRepositoryIdentity::make("GitHub.com", "octo", "widgets");
    record.number = 42;
    record.headBranch = "feature";
    record.baseBranch = "main";
    record.headSHA = std::string(40, '1');
    const auto refresh = RemoteActionIntents::checkRefresh(record, "policy", Uuid::random(), reviewTime);
    EXPECT_EQ(refresh.kind, RemoteActionKind::refreshPullRequestChecks);
    EXPECT_EQ(refresh.repository, "octo/widgets");
    // The digest covers the pull request number alone, so 42 gives the text "checks:42". The head
    // SHA and the policy have their own places in the intent's fingerprint.
    EXPECT_EQ(refresh.payloadDigest, PromptPrivacy::fingerprint("checks:42"));
    const auto sync =
        RemoteActionIntents::commentSynchronization(record, {general}, "policy", Uuid::random(), reviewTime);
    EXPECT_EQ(sync.kind, RemoteActionKind::synchronizePullRequestComments);
    EXPECT_EQ(sync.payloadDigest, RemoteActionIntents::commentPayloadDigest({general}));
    EXPECT_EQ(record.repository.host, "github.com");
}

TEST(GitHubPullRequestError, DescribesEachCase) {
    // The description is the message itself, and an empty message gets no replacement text.
    EXPECT_EQ(GitHubPullRequestError::commandFailed("").errorDescription(), "");
    EXPECT_EQ(GitHubPullRequestError::commandFailed("a"), GitHubPullRequestError::commandFailed("a"));
    // Two failures with different messages are different errors, so equality looks at the message
    // as well as the case.
    EXPECT_FALSE(GitHubPullRequestError::commandFailed("a") == GitHubPullRequestError::commandFailed("b"));
    EXPECT_EQ(GitHubPullRequestError::approvalMismatch(), GitHubPullRequestError::approvalMismatch());
    EXPECT_EQ(GitHubPullRequestError::notGitRepository().errorDescription(),
              "The selected project is not a usable Git repository.");
    EXPECT_EQ(GitHubPullRequestError::unsupportedRemote().errorDescription(),
              "Only a GitHub origin remote is supported in this release.");
    EXPECT_EQ(GitHubPullRequestError::detachedHead().errorDescription(),
              "Pull request creation requires a named local branch.");
    EXPECT_EQ(GitHubPullRequestError::dirtyWorkingTree().errorDescription(),
              "Commit or otherwise resolve local changes before preparing a pull request.");
    EXPECT_EQ(GitHubPullRequestError::pullRequestUnavailable().errorDescription(),
              "The pull request number is unavailable.");
}

}  // namespace
