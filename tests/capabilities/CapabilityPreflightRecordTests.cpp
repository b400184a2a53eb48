// The preflight record and what travels with it: candidates and their stored form, the fingerprint that
// binds a record to one prompt and project folder, the approval rule, the evidence items and the panel's
// status layout.
#include "capabilities/TaskCapabilityPreflight.hpp"
#include "capabilities/TaskCapabilityResearchStatusLayout.hpp"

#include "CapabilityPrinters.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

CapabilityCandidate recordCandidate(std::string name, CapabilityCandidateKind kind = CapabilityCandidateKind::skill,
                                    CapabilityCandidateSource source = CapabilityCandidateSource::project) {
    return {name, "Summary of " + name, kind, source, "/catalog/" + name + "/SKILL.md", 30};
}

const Date recordDate{std::chrono::seconds(1'800'000'000)};

TaskCapabilityPreflight preflightRecord(LocalCapabilityScanStatus scan, CapabilityPreflightOnlineStatus online,
                                        std::vector<CapabilityCandidate> candidates = {}, std::string summary = {}) {
    return TaskCapabilityPreflight(Uuid::random(), "/work/project", std::string(64, 'a'), std::move(candidates), scan,
                                   24'000, 24'000, online, std::move(summary), RedactionStatus::clean, recordDate);
}

}  // namespace

TEST(CapabilityCandidate, IsIdentifiedByKindAndPathAndStoresEverySixKeys) {
    const auto candidate =
        recordCandidate("deploy", CapabilityCandidateKind::plugin, CapabilityCandidateSource::claudeCode);
    EXPECT_EQ(candidate.id(), "plugin:/catalog/deploy/SKILL.md");

    const Json stored = json::encode(candidate);
    EXPECT_EQ(json::dump(stored),
              "{\"name\":\"deploy\",\"summary\":\"Summary of deploy\",\"kind\":\"plugin\",\"source\":"
              "\"claudeCode\",\"path\":\"/catalog/deploy/SKILL.md\",\"relevanceScore\":30}");
    EXPECT_EQ(json::decode<CapabilityCandidate>(stored), candidate);
    auto extra = stored;
    extra["unknown"] = true;
    EXPECT_EQ(json::decode<CapabilityCandidate>(extra), candidate);
}

TEST(CapabilityCandidate, RefusesAnIncompleteOrMistypedStoredForm) {
    const Json stored = json::encode(recordCandidate("deploy"));
    const struct {
        const char* key;
        Json value;
        const char* error;
    } cases[] = {
        {"name", nullptr, "name: expected a string"},
        {"kind", "Skill", "kind: unknown CapabilityCandidateKind \"Skill\""},
        {"source", "claude", "source: unknown CapabilityCandidateSource \"claude\""},
        {"relevanceScore", 1.5, "relevanceScore: expected an integer"},
        // Past the 64-bit range, and a value no JSON number should hold: refused, never converted.
        {"relevanceScore", 1e19, "relevanceScore: integer out of range"},
        {"relevanceScore", std::numeric_limits<double>::infinity(), "relevanceScore: integer out of range"},
        {"relevanceScore", "30", "relevanceScore: expected an integer"},
    };
    for (const auto& c : cases) {
        auto changed = stored;
        changed[c.key] = c.value;
        try {
            json::decode<CapabilityCandidate>(changed);
            ADD_FAILURE() << c.key << " was accepted";
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
    for (const char* key : {"name", "summary", "kind", "source", "path", "relevanceScore"}) {
        auto missing = stored;
        missing.erase(key);
        EXPECT_THROW(json::decode<CapabilityCandidate>(missing), JsonDecodeError) << key;
    }
}

TEST(TaskCapabilityPreflight, TheConstructorKeepsCountsInRangeButADecodedRecordKeepsWhatWasStored) {
    const TaskCapabilityPreflight clamped(Uuid::random(), "/p", "f", {}, LocalCapabilityScanStatus::complete, -5, 0,
                                          CapabilityPreflightOnlineStatus::failed, "", RedactionStatus::clean,
                                          recordDate);
    EXPECT_EQ(clamped.localVisitedEntryCount, 0);
    EXPECT_EQ(clamped.localMaximumVisitedEntries, 1);

    auto stored =
        json::encode(preflightRecord(LocalCapabilityScanStatus::incomplete, CapabilityPreflightOnlineStatus::succeeded,
                                     {recordCandidate("a")}, "x"));
    stored["localVisitedEntryCount"] = -5;
    stored["localMaximumVisitedEntries"] = 0;
    const auto decoded = json::decode<TaskCapabilityPreflight>(stored);
    EXPECT_EQ(decoded.localVisitedEntryCount, -5);
    EXPECT_EQ(decoded.localMaximumVisitedEntries, 0);
    EXPECT_EQ(json::encode(decoded), stored);
}

TEST(TaskCapabilityPreflight, StoresElevenKeysAndRefusesAMissingOrMistypedOne) {
    const auto record = preflightRecord(LocalCapabilityScanStatus::complete, CapabilityPreflightOnlineStatus::failed,
                                        {recordCandidate("a"), recordCandidate("b")}, "summary");
    const Json stored = json::encode(record);
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "projectPath", "promptFingerprint", "localCandidates",
                                              "localScanStatus", "localVisitedEntryCount", "localMaximumVisitedEntries",
                                              "onlineStatus", "onlineSummary", "queryRedactionStatus", "createdAt"}));
    EXPECT_EQ(stored["createdAt"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(stored["onlineStatus"], "failed");
    EXPECT_EQ(json::decode<TaskCapabilityPreflight>(stored), record);

    for (const auto& key : keys) {
        auto missing = stored;
        missing.erase(key);
        EXPECT_THROW(json::decode<TaskCapabilityPreflight>(missing), JsonDecodeError) << key;
    }
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
             {"localVisitedEntryCount", 1e300},
             {"localMaximumVisitedEntries", "24000"},
             {"queryRedactionStatus", "secret"},
             {"createdAt", 1'800'000'000},
             {"localCandidates", Json::array({1})},
         }) {
        auto changed = stored;
        changed[key] = value;
        EXPECT_THROW(json::decode<TaskCapabilityPreflight>(changed), JsonDecodeError) << key;
    }
}

TEST(TaskCapabilityPreflight, TheFingerprintBindsTheTrimmedPromptToTheResolvedFolder) {
    test::TemporaryDirectory folder;
    fs::create_directories(folder.path() / "project/src");
    fs::create_directory_symlink(folder.path() / "project", folder.path() / "link");
    const auto resolved = TaskCapabilityPreflight::resolvedProjectPath(folder.path() / "project");

    const auto fingerprint = TaskCapabilityPreflight::fingerprint("  fix the login\n", folder.path() / "project");
    EXPECT_EQ(fingerprint, sha256Hex(resolved + "\nfix the login"));
    EXPECT_EQ(fingerprint, TaskCapabilityPreflight::fingerprint("fix the login", folder.path() / "project"));
    EXPECT_NE(fingerprint, TaskCapabilityPreflight::fingerprint("fix  the login", folder.path() / "project"));

    const TaskCapabilityPreflight record(Uuid::random(), resolved, fingerprint, {}, LocalCapabilityScanStatus::complete,
                                         1, 10, CapabilityPreflightOnlineStatus::succeeded, "", RedactionStatus::clean,
                                         recordDate);
    // Dot segments and links reach the same folder.
    for (const auto& root : {folder.path() / "project", folder.path() / "project/./src/..", folder.path() / "link",
                             folder.path() / "link/src/.."}) {
        EXPECT_TRUE(record.matches("\tfix the login ", root)) << root;
    }
    EXPECT_FALSE(record.matches("fix the login!", folder.path() / "project"));
    EXPECT_FALSE(record.matches("fix the login", folder.path() / "project/src"));

    // A record whose stored path is another text for the same folder does not match.
    auto unresolved = record;
    unresolved.projectPath = (folder.path() / "link").string();
    EXPECT_FALSE(unresolved.matches("fix the login", folder.path() / "link"));
}

TEST(TaskCapabilityPreflight, OnlyACompleteScanWithSucceededResearchAllowsApproval) {
    using Online = CapabilityPreflightOnlineStatus;
    for (const auto online : {Online::succeeded, Online::failed, Online::unavailable}) {
        EXPECT_EQ(preflightRecord(LocalCapabilityScanStatus::complete, online).allowsExecutionApproval(),
                  online == Online::succeeded);
        EXPECT_FALSE(preflightRecord(LocalCapabilityScanStatus::incomplete, online).allowsExecutionApproval());
    }
}

TEST(TaskCapabilityPreflight, SummarisesTheScanStatusForThePanel) {
    EXPECT_EQ(preflightRecord(LocalCapabilityScanStatus::complete, CapabilityPreflightOnlineStatus::succeeded)
                  .localScanStatusSummary(),
              "Complete");
    EXPECT_EQ(preflightRecord(LocalCapabilityScanStatus::incomplete, CapabilityPreflightOnlineStatus::succeeded)
                  .localScanStatusSummary(),
              "Incomplete \u00B7 24000 / 24000");
}

TEST(TaskCapabilityPreflight, GivesEvidenceOnlyForWhatThereIsToSay) {
    const SecretRedactor redactor;
    EXPECT_TRUE(preflightRecord(LocalCapabilityScanStatus::complete, CapabilityPreflightOnlineStatus::succeeded)
                    .contextEvidence(redactor)
                    .empty());

    const auto incomplete =
        preflightRecord(LocalCapabilityScanStatus::incomplete, CapabilityPreflightOnlineStatus::failed)
            .contextEvidence(redactor, recordDate);
    ASSERT_EQ(incomplete.size(), 1u);
    EXPECT_EQ(incomplete[0].title, "Task preflight: local scan incomplete");
    EXPECT_EQ(
        incomplete[0].excerpt,
        "Local capability scan stopped after 24000 of 24000 allowed entries. Installed matches may be incomplete, "
        "so execution approval remains locked.");
    EXPECT_EQ(incomplete[0].source, (CapabilitySource{"bounded local Skill/plugin metadata scan", std::nullopt,
                                                      std::nullopt, recordDate, TrustTier::externalResearch}));
    EXPECT_EQ(incomplete[0].tokenEstimate, static_cast<std::int64_t>(graphemeCount(incomplete[0].excerpt) / 4));
    EXPECT_FALSE(incomplete[0].stale);
    EXPECT_TRUE(incomplete[0].retrievalChannels.empty());
    EXPECT_FALSE(incomplete[0].contentFingerprint);
}

TEST(TaskCapabilityPreflight, RendersTheFirstTwelveCandidatesAndTheResearchRedacted) {
    std::vector<CapabilityCandidate> candidates;
    for (int index = 1; index <= 13; ++index) candidates.push_back(recordCandidate("skill-" + std::to_string(index)));
    candidates[0] = {"deploy",
                     "Uses AKIAABCDEFGHIJKLMNOP",
                     CapabilityCandidateKind::plugin,
                     CapabilityCandidateSource::codex,
                     "/p/plugin.json",
                     50};
    const auto record = preflightRecord(LocalCapabilityScanStatus::complete, CapabilityPreflightOnlineStatus::succeeded,
                                        candidates, "ok");
    const auto items = record.contextEvidence(SecretRedactor(), recordDate);
    ASSERT_EQ(items.size(), 2u);

    EXPECT_EQ(items[0].title, "Task preflight: installed capabilities");
    EXPECT_EQ(items[0].redactionStatus, RedactionStatus::redacted);
    EXPECT_TRUE(startsWith(items[0].excerpt,
                           "plugin: deploy [codex]\nUses [REDACTED]\n\nskill: skill-2 [project]\n"
                           "Summary of skill-2\n\n"))
        << items[0].excerpt;
    EXPECT_TRUE(endsWith(items[0].excerpt, "skill: skill-12 [project]\nSummary of skill-12"));
    EXPECT_FALSE(contains(items[0].excerpt, "skill-13"));
    EXPECT_EQ(items[0].source.label, "local Skill/plugin metadata");
    EXPECT_FALSE(items[0].source.command);

    EXPECT_EQ(items[1].title, "Task preflight: online capability research");
    EXPECT_EQ(items[1].excerpt, "ok");
    // Two characters still make one token.
    EXPECT_EQ(items[1].tokenEstimate, 1);
    EXPECT_EQ(items[1].redactionStatus, RedactionStatus::clean);
    EXPECT_EQ(items[1].source.label, "Codex plugin catalog and fixed official documentation probes");
    EXPECT_EQ(items[1].source.command, "codex plugin list --available --json; HEAD fixed official capability URLs");
    EXPECT_EQ(items[1].source.trustTier, TrustTier::externalResearch);
    EXPECT_NE(items[0].id, items[1].id);

    const auto long4000 = preflightRecord(LocalCapabilityScanStatus::complete,
                                          CapabilityPreflightOnlineStatus::succeeded, {}, std::string(4'000, 'x'))
                              .contextEvidence(SecretRedactor());
    ASSERT_EQ(long4000.size(), 1u);
    EXPECT_EQ(long4000[0].tokenEstimate, 1'000);
}

TEST(TaskCapabilityResearchStatusLayout, StandsSideBySideFromTheInlineWidthOn) {
    using Layout = TaskCapabilityResearchStatusLayout;
    const Layout stacked{Layout::Arrangement::stacked, 1, true};
    const Layout inlined{Layout::Arrangement::inline_, 4, true};
    const struct {
        double width;
        Layout expected;
    } cases[] = {
        {0, stacked},
        {640, stacked},
        {719.9, stacked},
        {720, inlined},
        {10'000, inlined},
        {std::numeric_limits<double>::infinity(), inlined},
        {std::nan(""), stacked},
        {-std::numeric_limits<double>::infinity(), stacked},
    };
    for (const auto& c : cases) EXPECT_EQ(Layout::forWidth(c.width), c.expected) << c.width;
    EXPECT_EQ(Layout::minimumSupported(), stacked);
    EXPECT_EQ(enumName(Layout::Arrangement::inline_), "inline");
}
