#include "LoopbackHTTPServer.hpp"
#include "RecordingProcessRunner.hpp"
#include "TemporaryDirectory.hpp"
#include "evidence/RuntimeEvidenceSource.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>
#include "EvidenceTitles.hpp"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::CannedHTTPResponse;
using tolvarine::test::LoopbackHTTPServer;
using tolvarine::test::RecordedHTTPRequest;
using tolvarine::test::RecordingProcessRunner;
using tolvarine::test::TemporaryDirectory;

namespace {

using test::titles;

struct ReleaseProject {
    TemporaryDirectory folder;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();

    void metadataText(std::string_view text) const { folder.write("docs/project-metadata.json", text); }
    void metadata(const Json& value) const { metadataText(value.dump()); }

    std::vector<ContextEvidence> probe() const {
        return RuntimeEvidenceSource(CommandEvidenceSource(runner, SecretRedactor())).releaseEvidence(folder.path());
    }
};

}  // namespace

TEST(RuntimeEvidenceSource, ListsTheHarnessManifestLineByLine) {
    HarnessManifest full;
    full.skillPath = "/p/.agents/skills/qob-coding-delivery/SKILL.md";
    full.taskContractScript = "/p/scripts/generate-agent-task-contract.mjs";
    full.verificationScript = "/p/scripts/agent-verify.mjs";
    full.skillCheckerScript = "/p/scripts/check-codex-skill.mjs";
    full.reviewReferences = {"/p/a.md", "/p/b.md"};
    full.projectVerificationCommands = {"npm test", "npm run check"};
    const auto item = RuntimeEvidenceSource::harnessEvidence(full, "/p");
    EXPECT_EQ(item.excerpt,
              "Skill: /p/.agents/skills/qob-coding-delivery/SKILL.md\n"
              "Task contract: /p/scripts/generate-agent-task-contract.mjs\n"
              "Verification: /p/scripts/agent-verify.mjs\n"
              "Skill checker: /p/scripts/check-codex-skill.mjs\n"
              "References: /p/a.md, /p/b.md\n"
              "Commands: npm test, npm run check");
    EXPECT_EQ(item.title, "Harness detection");
    EXPECT_EQ(item.source.label, "HarnessAdapter");
    EXPECT_EQ(item.source.path, std::nullopt);
    EXPECT_EQ(item.source.command, std::nullopt);
    EXPECT_EQ(item.source.trustTier, TrustTier::gitDiffOrRuntime);
    EXPECT_EQ(item.redactionStatus, RedactionStatus::clean);
    EXPECT_EQ(item.tokenEstimate, static_cast<std::int64_t>(item.excerpt.size() / 4));

    HarnessManifest commandsOnly;
    commandsOnly.projectVerificationCommands = {"swift test", "git status --short"};
    EXPECT_EQ(RuntimeEvidenceSource::harnessEvidence(commandsOnly, "/p").excerpt,
              "Commands: swift test, git status --short");

    const auto none = RuntimeEvidenceSource::harnessEvidence(HarnessManifest{}, "/work/demo");
    EXPECT_EQ(none.excerpt, "No local or shared harness scripts detected for /work/demo.");
    EXPECT_EQ(none.tokenEstimate, static_cast<std::int64_t>(none.excerpt.size() / 4));
}

TEST(RuntimeEvidenceSource, CollectsLiveHealthAddressesInOrderWithoutRepeats) {
    const auto metadata = Json::parse(R"({
        "liveHealthURLs": ["https://b.example/health", 7, "https://a.example/health", null],
        "liveHealthURL": "https://a.example/health",
        "deployment": {"liveHealthURLs": ["https://c.example/h"], "liveHealthURL": "https://d.example/h"}
    })");
    EXPECT_EQ(RuntimeEvidenceSource::liveHealthURLs(metadata),
              (std::vector<std::string>{"https://a.example/health", "https://b.example/health", "https://d.example/h",
                                        "https://c.example/h"}));
    EXPECT_TRUE(RuntimeEvidenceSource::liveHealthURLs(Json::parse(R"(["https://a.example"])")).empty());
    EXPECT_TRUE(RuntimeEvidenceSource::liveHealthURLs(Json::parse(R"({"liveHealthURL": ["x"]})")).empty());
    EXPECT_TRUE(RuntimeEvidenceSource::liveHealthURLs(Json::parse(R"({"deployment": "https://a.example"})")).empty());
}

TEST(RuntimeEvidenceSource, KeepsOnlyAbsoluteWebAddressesWithAHost) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://status.example.com/health", true},
        {"http://127.0.0.1:8080/health?deep=1", true},
        {"HTTPS://Example.com/h", true},
        {"http://[::1]:9/h", true},
        {"file:///etc/passwd", false},
        {"-o/tmp/written", false},
        {"--config=/etc/passwd", false},
        {"-https://a.example", false},
        {"ftp://files.example/x", false},
        {"gopher://a.example/", false},
        {"https://", false},
        {"https:///no-host", false},
        {"/health", false},
        {"status.example.com/health", false},
        {"https://a.example/with space", false},
        {"https://a.example/\nsecond", false},
        {"", false},
    };
    for (const auto& [address, kept] : cases) {
        Json metadata = Json::object();
        metadata["liveHealthURL"] = address;
        EXPECT_EQ(RuntimeEvidenceSource::liveHealthURLs(metadata).size(), kept ? 1u : 0u) << address;
    }
}

TEST(RuntimeEvidenceSource, GivesNoReleaseEvidenceWithoutReadableMetadata) {
    const ReleaseProject missing;
    EXPECT_TRUE(missing.probe().empty());
    for (const std::string_view text : {"[\"https://a.example\"]", "{not json", "\"text\"", "\xFF\xFE{}"}) {
        const ReleaseProject project;
        project.metadataText(text);
        EXPECT_TRUE(project.probe().empty()) << text;
    }
    // A folder in the file's place, and a pipe that nobody writes to, are not read (nor waited on).
    const ReleaseProject folder;
    std::filesystem::create_directories(folder.folder.path() / "docs/project-metadata.json");
    EXPECT_TRUE(folder.probe().empty());
    const ReleaseProject pipe;
    std::filesystem::create_directories(pipe.folder.path() / "docs");
    ASSERT_EQ(::mkfifo((pipe.folder.path() / "docs/project-metadata.json").c_str(), 0600), 0);
    EXPECT_TRUE(pipe.probe().empty());
    EXPECT_TRUE(pipe.runner->commands().empty());
}

TEST(RuntimeEvidenceSource, SaysWhenNoUsableAddressIsConfigured) {
    for (const Json& metadata :
         {Json::parse(R"({"currentVersion": "1.0"})"), Json::parse(R"({"liveHealthURL": "file:///etc/passwd",
                                                 "liveHealthURLs": ["-o/tmp/written", "--config=/etc/hosts"]})")}) {
        const ReleaseProject project;
        project.metadata(metadata);
        const auto items = project.probe();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].title, "Live health probe");
        EXPECT_EQ(items[0].excerpt,
                  "No liveHealthURL/liveHealthURLs value is configured in docs/project-metadata.json.");
        EXPECT_EQ(items[0].source.label, "release probe");
        EXPECT_EQ(items[0].source.path, (project.folder.path() / "docs/project-metadata.json").string());
        EXPECT_EQ(items[0].source.command, std::nullopt);
        EXPECT_EQ(items[0].tokenEstimate, 28);
        EXPECT_EQ(items[0].source.trustTier, TrustTier::gitDiffOrRuntime);
        // Nothing reached curl.
        EXPECT_TRUE(project.runner->commands().empty());
    }
}

TEST(RuntimeEvidenceSource, ProbesTheFirstFourAddressesInOrder) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest& request) {
        CannedHTTPResponse response;
        response.body = "ok from " + request.target;
        return response;
    });
    const ReleaseProject project;
    Json metadata = Json::object();
    metadata["liveHealthURLs"] = Json::array();
    for (int index = 1; index <= 6; ++index)
        metadata["liveHealthURLs"].push_back(server.url("/h" + std::to_string(index)));
    // An address that must never reach curl, first in the list.
    metadata["liveHealthURL"] = "file:///etc/passwd";
    project.metadata(metadata);

    const auto items = project.probe();
    ASSERT_EQ(titles(items),
              (std::vector<std::string>{"Live health: " + server.url("/h1"), "Live health: " + server.url("/h2"),
                                        "Live health: " + server.url("/h3"), "Live health: " + server.url("/h4")}));
    for (std::size_t index = 0; index < items.size(); ++index) {
        const auto target = "/h" + std::to_string(index + 1);
        EXPECT_EQ(items[index].excerpt, "ok from " + target);
        EXPECT_EQ(items[index].source.label, items[index].title);
        EXPECT_EQ(items[index].source.command, "/usr/bin/env curl -q -fsS --url " + server.url(target));
        EXPECT_EQ(items[index].source.trustTier, TrustTier::gitDiffOrRuntime);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t index = 0; index < requests.size(); ++index) {
        EXPECT_EQ(requests[index].target, "/h" + std::to_string(index + 1));
    }
    for (const auto& command : project.runner->commands()) {
        for (const auto& word : command) EXPECT_FALSE(contains(word, "file:")) << word;
    }
}

TEST(RuntimeEvidenceSource, AnEmptyOrFailedAnswerIsNamedForWhatItIs) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest& request) {
        CannedHTTPResponse response;
        if (request.target == "/down") {
            response.status = 503;
            response.reason = "Service Unavailable";
            response.body = "maintenance";
        }
        return response;
    });
    const ReleaseProject project;
    Json metadata = Json::object();
    metadata["liveHealthURL"] = server.url("/empty");
    metadata["deployment"] = {{"liveHealthURL", server.url("/down")}};
    project.metadata(metadata);

    const auto items = project.probe();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].excerpt, "Live health returned an empty response.");
    EXPECT_TRUE(items[1].excerpt.starts_with("Unavailable: the command exited with code 22.\ncurl: (22)"))
        << items[1].excerpt;
    EXPECT_TRUE(contains(items[1].excerpt, "503")) << items[1].excerpt;
}

TEST(RuntimeEvidenceSource, MasksAPasswordInTheAddressItShows) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return CannedHTTPResponse{}; });
    const ReleaseProject project;
    const auto address = "http://probe:hunter2secret@127.0.0.1:" + std::to_string(server.port()) + "/health";
    project.metadata(Json{{"liveHealthURL", address}});

    const auto items = project.probe();
    ASSERT_EQ(items.size(), 1u);
    const auto shown = "http://probe:[REDACTED]@127.0.0.1:" + std::to_string(server.port()) + "/health";
    EXPECT_EQ(items[0].title, "Live health: " + shown);
    EXPECT_EQ(items[0].source.label, items[0].title);
    EXPECT_EQ(items[0].source.command, "/usr/bin/env curl -q -fsS --url " + shown);
    // curl itself was given the credentials.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].header("Authorization").has_value());
}
