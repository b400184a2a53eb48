// The JSON forms of the verification report, the harness execution report, a documentation issue and the
// slice execution report: what is written, what is required when read.
#include "workflow/DocsGovernanceIssue.hpp"
#include "workflow/HarnessExecutionReport.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace tolvarine;

namespace {

// Nine in the morning on 1 March 2026, a whole number of seconds, so the text 2026-03-01T09:00:00Z
// expresses it in full and a decoded report can equal the one it came from.
const Date createdAt = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};

// Each call draws a new random id, so two calls give unequal evidence. A test has to keep the
// report it built and compare against that one, not build a second.
CommandEvidence gitStatus() {
    return CommandEvidence{Uuid::random(), "/usr/bin/env git status --short --branch", 0, "## main", createdAt};
}

VerificationReport verificationReport() {
    // The two commands cover both exit code cases: git status ended with 0, while the timed out
    // node command has none. Their order matters, because the test looks up the second by its
    // index.
    return VerificationReport{
        Uuid::random(),
        Uuid::random(),
        {gitStatus(), CommandEvidence{Uuid::random(), "node", std::nullopt, "[timed out]", createdAt}},
        {"Remote provisioning and cloud sync are approval-gated."},
        "2 issue(s)",
        "1.4.0",
        "clean",
        "not provisioned; approval-gated",
        {"At least one local verification command failed."},
        createdAt};
}

HarnessExecutionReport harnessReport() {
    // Only these members are set. Whatever else the manifest holds keeps its default and goes
    // through the round trip that way.
    HarnessManifest manifest;
    manifest.skillPath = "/home/dev/app/.agents/skills/qob-coding-delivery/SKILL.md";
    manifest.verificationScript = "/home/dev/app/scripts/agent-verify.mjs";
    manifest.projectVerificationCommands = {"npm test", "npm run check"};
    return HarnessExecutionReport{
        Uuid::random(), Uuid::random(), manifest, {gitStatus()}, {"Harness skill checker script not detected."},
        createdAt};
}

}  // namespace

TEST(VerificationReport, RoundTripsAndRequiresEveryKey) {
    const auto report = verificationReport();
    const auto document = json::encode(report);
    EXPECT_EQ(json::decode<VerificationReport>(document), report);
    EXPECT_EQ(document["createdAt"], "2026-03-01T09:00:00Z");
    // Index 1 is the timed out command. A missing exit code is written by leaving the key out, not
    // as null or a made-up number.
    EXPECT_FALSE(document["commands"][1].contains("exitCode"));

    // Every pass starts from a fresh copy of the complete document, so exactly one key is missing
    // and the exception can be put down to it.
    for (const char* key : {"id", "taskID", "commands", "skippedChecks", "docsStatus", "versionStatus", "gitStatus",
                            "remoteStatus", "residualRisks", "createdAt"}) {
        auto missing = document;
        // erase returns how many entries it removed. Requiring 1 tells a key that was never
        // written apart from a decoder that accepts its absence.
        ASSERT_EQ(missing.erase(key), 1u) << key;
        EXPECT_THROW(json::decode<VerificationReport>(missing), JsonDecodeError) << key;
    }
}

TEST(HarnessExecutionReport, RoundTripsWithOrWithoutATask) {
    auto report = harnessReport();
    EXPECT_EQ(json::decode<HarnessExecutionReport>(json::encode(report)), report);
    EXPECT_EQ(json::encode(report)["manifest"], json::encode(report.manifest));

    // From here on the document has no task, and the null and missing key checks below both build
    // on it.
    report.taskID.reset();
    const auto document = json::encode(report);
    EXPECT_FALSE(document.contains("taskID"));
    EXPECT_EQ(json::decode<HarnessExecutionReport>(document), report);
    auto withNull = document;
    // An explicit null must read the same as an absent key, although the encoder itself leaves the
    // key out.
    withNull["taskID"] = nullptr;
    EXPECT_EQ(json::decode<HarnessExecutionReport>(withNull), report);

    // taskID is not listed because it is optional. The document decodes as it stands, so a
    // misspelt key here would remove nothing, throw nothing and fail the test.
    for (const char* key : {"id", "manifest", "commands", "skippedChecks", "createdAt"}) {
        auto missing = document;
        missing.erase(key);
        EXPECT_THROW(json::decode<HarnessExecutionReport>(missing), JsonDecodeError) << key;
    }
}

TEST(DocsGovernanceIssue, RoundTripsAndRequiresBothKeys) {
    const DocsGovernanceIssue issue{"docs/CHANGELOG.md", "Required governed documentation file is missing."};
    const auto document = json::encode(issue);
    // Comparing the text also fixes the key order and the compact spacing. Here path comes before
    // message, which alphabetical sorting would reverse.
    EXPECT_EQ(json::dump(document),
              R"({"path":"docs/CHANGELOG.md","message":"Required governed documentation file is missing."})");
    EXPECT_EQ(json::decode<DocsGovernanceIssue>(document), issue);
    EXPECT_THROW(json::decode<DocsGovernanceIssue>(Json{{"path", "docs/a.md"}}), JsonDecodeError);
    EXPECT_THROW(json::decode<DocsGovernanceIssue>(Json{{"message", "m"}}), JsonDecodeError);
}

TEST(SliceExecutionReport, RoundTripsWithItsResultsAndWaves) {
    // The sparse case: no slice title, no command, an empty list and the same time given twice.
    AgentWorkResult skipped{Uuid::random(),
                            Uuid::random(),
                            AgentRole::reviewer,
                            AgentWorkState::skipped,
                            "Dependency failed.",
                            std::nullopt,
                            std::nullopt,
                            {},
                            createdAt,
                            createdAt};
    // The opposite case, with the optional values filled in and its two times three seconds apart.
    AgentWorkResult ran{Uuid::random(),
                        Uuid::random(),
                        AgentRole::implementer,
                        AgentWorkState::failed,
                        "Tests fail.",
                        "API slice",
                        gitStatus(),
                        {"Slice command failed."},
                        createdAt,
                        createdAt + std::chrono::seconds(3)};
    // The result that ran goes first and the skipped one second; the checks on index 0 and index 1
    // below rely on that order.
    const SliceExecutionReport report{
        Uuid::random(),
        Uuid::random(),
        Uuid::random(),
        {ran, skipped},
        {gitStatus()},
        {"Verification commands were not run."},
        {SliceExecutionWave{
            Uuid::random(), 1, {"API slice", "UI slice"}, createdAt, createdAt + std::chrono::seconds(3)}},
        {"UI slice depends on a missing slice."},
        createdAt};
    const auto document = json::encode(report);
    EXPECT_EQ(json::decode<SliceExecutionReport>(document), report);
    // Role and state are written as words, so renaming one changes the stored form.
    EXPECT_EQ(document["results"][0]["role"], "implementer");
    EXPECT_EQ(document["results"][0]["state"], "failed");
    // A result without a slice title or command leaves both keys out, and reads them back as absent.
    EXPECT_FALSE(document["results"][1].contains("sliceTitle"));
    EXPECT_FALSE(document["results"][1].contains("command"));

    // A state outside the known words must be refused, not mapped to some default.
    auto unknownState = document;
    unknownState["results"][0]["state"] = "cancelled";
    EXPECT_THROW(json::decode<SliceExecutionReport>(unknownState), JsonDecodeError);
    for (const char* key :
         {"id", "taskID", "planID", "results", "commands", "skippedChecks", "waves", "dependencyIssues", "createdAt"}) {
        auto missing = document;
        missing.erase(key);
        EXPECT_THROW(json::decode<SliceExecutionReport>(missing), JsonDecodeError) << key;
    }
}
