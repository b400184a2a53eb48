// Whole preflights: the fake Codex program (tests/support/fake-codex-cli) and the real one as child
// processes, and the documentation probes sent through the libcurl transport to a loopback server that
// stands in for the official sites.
#include "capabilities/TaskCapabilityPreflightRunner.hpp"
#include "capabilities/TaskCapabilityResearchEvidencePolicy.hpp"

#include "CapabilityPrinters.hpp"
#include "FakeCodexCli.hpp"
#include "FixedClock.hpp"
#include "LoopbackHTTPServer.hpp"
#include "LoopbackRedirectTransport.hpp"
#include "RealCodex.hpp"
#include "RecordingProcessRunner.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;
using test::CannedHTTPResponse;
using test::FakeCodexCli;
using test::LoopbackHTTPServer;
using test::RecordedHTTPRequest;

// The three probe targets as the official addresses name them, and the summary when all answer.
const Strings documentationPaths{"/docs/plugins", "/docs/build-skills", "/docs/en/discover-plugins"};
// Sorted by address, not by the order of documentationPaths, and without a trailing newline. Tests
// compare it as a whole block or join it to other sections with a blank line, so a changed order
// or an extra newline in the summary breaks them.
const std::string allReachable =
    "Official capability documentation:\n"
    "- reachable: https://code.claude.com/docs/en/discover-plugins\n"
    "- reachable: https://developers.openai.com/docs/build-skills\n"
    "- reachable: https://developers.openai.com/docs/plugins";
// What the fake program's default catalog gives for the prompt "deploy to staging". The lines
// depend on the terms of the prompt, so the tests that run with plain "deploy" check the pages or
// the status instead of this text.
const std::string defaultCatalogMatches =
    "Codex plugin catalog matches:\n"
    "- staging-review [local-tools, 0.4.1]: available; separate installation required\n"
    "- deploy-helper [local-tools, 1.2.0]: installed\n"
    "- spreadsheets [local-tools, 2.0.0]: available; separate installation required";

using LoopbackDocumentationTransport = test::LoopbackRedirectTransport;

// Wires a real preflight runner to a recording process runner and a loopback server. A test sets
// the page answers, builds a fake program, runs the preflight, then reads what was started and
// sent from the shared runner, transport and server.
class PreflightRunnerTest : public ::testing::Test {
protected:
    // Holds the two agent folders the local scan is pointed at. No test writes into it, so a local
    // candidate can come only from the project folder.
    test::TemporaryDirectory home;
    test::TemporaryDirectory project;
    // A fixed instant, so that createdAt can be compared for equality.
    test::FixedClock clock{Date(std::chrono::seconds(1'800'000'000))};
    // Each request is answered by answer() below, so a test can change a page between two runs
    // without building a new server.
    LoopbackHTTPServer server{[this](const RecordedHTTPRequest& request) { return answer(request); }};
    // Has to be declared after the server: members are initialised in declaration order, and this
    // initialiser takes the server.
    std::shared_ptr<LoopbackDocumentationTransport> transport =
        std::make_shared<LoopbackDocumentationTransport>(server);
    // Shared by every preflight runner a test builds, so its calls add up over the whole test. A
    // check that nothing was started has to come before the first run that starts a program.
    std::shared_ptr<test::RecordingProcessRunner> runner = std::make_shared<test::RecordingProcessRunner>();

    /// How the server answers a target other than 200; a raw answer when the status is 0.
    void answerWith(const std::string& target, int status) {
        const std::lock_guard lock(m_answersMutex);
        // A later answer for the same target replaces the earlier one, which lets one test run the
        // same pages first as bad and then as good.
        m_answers[target] = status;
    }

    // The default resolver gets an empty environment and an empty list, so a Codex installed on
    // the machine running the tests can't be picked up by accident.
    TaskCapabilityPreflightRunner preflightRunner(
        const std::optional<std::string>& codexPath,
        const CodexExecutableResolver& resolver = CodexExecutableResolver({}, Strings{})) const {
        // The process runner and the transport are handed over as shared pointers, so the test can
        // still inspect them, or change the runner's time-out, after this call.
        return TaskCapabilityPreflightRunner(
            codexPath, runner, LocalCapabilityCatalogScanner(home.path() / ".codex", home.path() / ".claude"),
            SecretRedactor(), transport, resolver, clock);
    }

    Strings probedTargets() const {
        Strings targets;
        for (const auto& request : server.requests()) targets.push_back(request.target);
        std::sort(targets.begin(), targets.end());
        return targets;
    }

private:
    // Picks the answer by exact target. A target without an entry gets the default response, which
    // the preflight counts as reachable; an entry of 0 sends bytes that are no HTTP response, and
    // any other number is sent as the status.
    CannedHTTPResponse answer(const RecordedHTTPRequest& request) {
        const std::lock_guard lock(m_answersMutex);
        CannedHTTPResponse response;
        const auto found = m_answers.find(request.target);
        if (found == m_answers.end()) return response;
        if (found->second == 0) {
            response.raw = "not HTTP at all\r\n\r\n";
        } else {
            response.status = found->second;
            response.reason = "Other";
            // Sent with every listed status. The 301 case needs it: without an address to go to, a
            // client that follows redirects would pass the test as well.
            response.headers = {{"Location", "https://elsewhere.example/"}};
        }
        return response;
    }

    // Guards m_answers, which the test body writes and the server's request handler reads.
    std::mutex m_answersMutex;
    // Request target to status, with 0 standing for the raw non-HTTP answer. Targets left out get
    // the default response.
    std::map<std::string, int> m_answers;
};

// The good path from end to end: one skill in the project, the default catalog and three reachable
// pages have to meet in a single record.
TEST_F(PreflightRunnerTest, RunsTheScanTheCatalogAndTheProbesIntoOneRecord) {
    project.write(".agents/skills/deploy/SKILL.md", "---\nname: deploy\ndescription: Deploys to staging\n---\n");
    const FakeCodexCli codex;
    // The prompt has spaces in front and a newline behind on purpose. The fingerprint and
    // matches() below are given the bare text, so they agree only if the outer whitespace is
    // dropped before fingerprinting.
    const auto preflight = preflightRunner(codex.program.string()).run("  deploy to staging\n", project.path());

    // The expected path goes through the same resolution as the record, because a temporary folder
    // may be reached through a symbolic link and its plain path would then differ.
    const auto root = TaskCapabilityPreflight::resolvedProjectPath(project.path());
    EXPECT_EQ(preflight.projectPath, root);
    EXPECT_EQ(preflight.promptFingerprint, TaskCapabilityPreflight::fingerprint("deploy to staging", project.path()));
    EXPECT_TRUE(preflight.matches("deploy to staging", project.path()));
    ASSERT_EQ(preflight.localCandidates.size(), 1u);
    EXPECT_EQ(preflight.localCandidates[0].path, root + "/.agents/skills/deploy/SKILL.md");
    EXPECT_EQ(preflight.localScanStatus, LocalCapabilityScanStatus::complete);
    // Deploy's folder and file, in each walk.
    EXPECT_EQ(preflight.localVisitedEntryCount, 4);
    EXPECT_EQ(preflight.localMaximumVisitedEntries, 24'000);
    EXPECT_EQ(preflight.onlineStatus, CapabilityPreflightOnlineStatus::succeeded);
    // Compared whole, which fixes the order of the sections: catalog matches first, one blank
    // line, then the pages, with nothing after them.
    EXPECT_EQ(preflight.onlineSummary, defaultCatalogMatches + "\n\n" + allReachable);
    EXPECT_EQ(preflight.queryRedactionStatus, RedactionStatus::clean);
    EXPECT_EQ(preflight.createdAt, clock.now());
    EXPECT_TRUE(preflight.allowsExecutionApproval());

    // The catalog command: fixed arguments (no prompt), the temporary folder, 30 s, 1,000,000 bytes, no input.
    const auto runs = runner->calls();
    // An assertion that ends the test, since the lines below index the first call.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].executable, codex.program.string());
    EXPECT_EQ(runs[0].arguments, (Strings{"plugin", "list", "--available", "--json"}));
    EXPECT_EQ(runs[0].workingDirectory, fs::temp_directory_path().string());
    EXPECT_EQ(runs[0].options, (ProcessRunOptions{std::optional<double>(30), 1'000'000, std::optional<std::string>()}));

    // Three HEAD probes of the official pages, with the workbench's agent name and 15 s each.
    auto sent = transport->sent();
    ASSERT_EQ(sent.size(), 3u);
    // Sorted before comparing, so the test doesn't depend on the order in which the three probes
    // are sent.
    std::sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.url < b.url; });
    Strings urls;
    for (const auto& request : sent) {
        urls.push_back(request.url);
        EXPECT_EQ(request.method, "HEAD");
        // The whole header list is compared, so a further header added to the probes fails here
        // too.
        EXPECT_EQ(request.headers,
                  (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Tolvarine/v0.37.8"}}));
        EXPECT_EQ(request.timeoutSeconds, 15.0);
        EXPECT_TRUE(request.body.empty());
    }
    EXPECT_EQ(urls, (Strings{"https://code.claude.com/docs/en/discover-plugins",
                             "https://developers.openai.com/docs/build-skills",
                             "https://developers.openai.com/docs/plugins"}));
    // The same probes as they arrived over the connection. This shows that the method and the
    // agent name got through the transport, not just that they were set on the request object.
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 3u);
    for (const auto& request : received) {
        EXPECT_EQ(request.method, "HEAD");
        EXPECT_EQ(request.header("User-Agent"), "Tolvarine/v0.37.8");
        EXPECT_TRUE(std::find(documentationPaths.begin(), documentationPaths.end(), request.target) !=
                    documentationPaths.end())
            << request.target;
    }
}

// The pages answer well in every case here, so a failed status can come only from the catalog
// command or its output.
TEST_F(PreflightRunnerTest, ACatalogThatFailsOrSaysNothingUsableFailsTheResearch) {
    // Each case either switches the fake's behaviour or replaces the catalog it prints. Where
    // start and end are both allReachable, the summary opens and closes with the page list: no
    // catalog section before it and no failure line after it.
    const struct {
        const char* behaviour;
        std::optional<std::string> catalog;
        CapabilityPreflightOnlineStatus status;
        std::string summaryStart;
        std::string summaryEnd;
    } cases[] = {
        // Matches that a failing command still printed are kept, with the failure line after the pages.
        {"plugin-list-fails", std::nullopt, CapabilityPreflightOnlineStatus::failed, defaultCatalogMatches + "\n\n",
         allReachable + "\n\nCodex plugin catalog failed with exit code 1."},
        {"plugin-list-not-object", std::nullopt, CapabilityPreflightOnlineStatus::failed, allReachable, allReachable},
        // Cut at 1,000,000 bytes in the middle of the JSON.
        {"plugin-list-huge", std::nullopt, CapabilityPreflightOnlineStatus::failed, allReachable, allReachable},
        {"", std::string("not json"), CapabilityPreflightOnlineStatus::failed, allReachable, allReachable},
        // A catalog that names no plugin (as the command answers offline) says so, not that nothing matched.
        {"", std::string("{}"), CapabilityPreflightOnlineStatus::succeeded,
         "Codex plugin catalog: the catalog was empty or unreachable; no plugin name was searched.\n\n", allReachable},
        {"", std::string(R"({"installed":[],"available":[]})"), CapabilityPreflightOnlineStatus::succeeded,
         "Codex plugin catalog: the catalog was empty or unreachable; no plugin name was searched.\n\n", allReachable},
        {"", std::string(R"({"available":[{"name":"lint","pluginId":"lint"}]})"),
         CapabilityPreflightOnlineStatus::succeeded,
         "Codex plugin catalog: no plugin name matched the current task terms.\n\n", allReachable},
    };
    for (const auto& c : cases) {
        const FakeCodexCli codex(c.behaviour, c.catalog);
        const auto preflight = preflightRunner(codex.program.string()).run("deploy to staging", project.path());
        EXPECT_EQ(preflight.onlineStatus, c.status) << c.behaviour;
        // The start and the end are checked apart, so that a case can fix the catalog section and
        // the closing lines without spelling out the whole text.
        EXPECT_TRUE(startsWith(preflight.onlineSummary, c.summaryStart)) << preflight.onlineSummary;
        EXPECT_TRUE(endsWith(preflight.onlineSummary, c.summaryEnd)) << preflight.onlineSummary;
    }
}

TEST_F(PreflightRunnerTest, ACatalogCommandPastItsTimeOutFailsTheResearch) {
    const FakeCodexCli codex("plugin-list-hangs");
    // Takes the place of the 30 seconds the preflight asks for, so the hanging command is cut off
    // after 0.3 seconds.
    runner->timeoutOverride = 0.3;
    const auto preflight = preflightRunner(codex.program.string()).run("deploy", project.path());
    EXPECT_EQ(preflight.onlineStatus, CapabilityPreflightOnlineStatus::failed);
    // The page list comes first, so a command that ran out of time neither stops the probes nor
    // hides their results. The exit code itself is left open, as only the failure line matters
    // here.
    EXPECT_TRUE(startsWith(preflight.onlineSummary, allReachable + "\n\nCodex plugin catalog failed with exit code "))
        << preflight.onlineSummary;
    // Failed research has to withhold approval, the counterpart of the successful run above.
    EXPECT_FALSE(preflight.allowsExecutionApproval());
}

TEST_F(PreflightRunnerTest, APageThatRedirectsOrAnswersBadlyIsUnavailable) {
    // Three ways for a page to be unusable: a redirect, an error status and an answer that can't
    // be read as HTTP.
    answerWith("/docs/build-skills", 301);
    answerWith("/docs/en/discover-plugins", 404);
    answerWith("/docs/plugins", 0);
    const FakeCodexCli codex;
    const auto preflight = preflightRunner(codex.program.string()).run("deploy", project.path());
    // The catalog command works here, as the second run below shows with the same program, so the
    // pages alone turn the status to failed.
    EXPECT_EQ(preflight.onlineStatus, CapabilityPreflightOnlineStatus::failed);
    EXPECT_TRUE(endsWith(preflight.onlineSummary,
                         "Official capability documentation:\n"
                         "- unavailable: https://code.claude.com/docs/en/discover-plugins\n"
                         "- unavailable: https://developers.openai.com/docs/build-skills\n"
                         "- unavailable: https://developers.openai.com/docs/plugins"))
        << preflight.onlineSummary;
    // The redirect was answered, never followed.
    EXPECT_EQ(server.requests().size(), 3u);

    // New answers for the same three targets. 204 and 299 count as reachable just like 200, so
    // success isn't tied to 200 alone; 299 is the top of the 2xx range, while the 301 above lies
    // outside it.
    answerWith("/docs/en/discover-plugins", 204);
    answerWith("/docs/build-skills", 299);
    answerWith("/docs/plugins", 200);
    EXPECT_EQ(preflightRunner(codex.program.string()).run("deploy", project.path()).onlineStatus,
              CapabilityPreflightOnlineStatus::succeeded);
}

// Unavailable is kept apart from failed: a command that starts and then fails still leaves page
// results in the summary, while one that can't be launched leaves only the launch error.
TEST_F(PreflightRunnerTest, AProgramThatCannotStartLeavesTheResearchUnavailableAndProbesNothing) {
    // Written as a plain file, not through writeExecutable, so it exists at the given path but
    // can't be launched.
    const auto notExecutable = project.write("tools/codex", "#!/bin/sh\n");
    const auto preflight = preflightRunner(notExecutable.string()).run("deploy", project.path());
    EXPECT_EQ(preflight.onlineStatus, CapabilityPreflightOnlineStatus::unavailable);
    // Only the start is compared, because the reason that follows comes from the failed launch.
    EXPECT_TRUE(startsWith(preflight.onlineSummary,
                           "Online capability research was unavailable: Could not launch " + notExecutable.string()))
        << preflight.onlineSummary;
    EXPECT_FALSE(contains(preflight.onlineSummary, "Official capability documentation"));
    EXPECT_TRUE(transport->sent().empty());
    // Checked on the server as well as on the transport: no request was handed over and no
    // connection was opened.
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(PreflightRunnerTest, TheBareProgramNameIsLookedUpOnPathAndNeverStartedFromAWorkingFolder) {
    // Nothing to go by: the runner names "codex" but never starts it from whatever folder it is in.
    const auto nowhere = preflightRunner(std::nullopt);
    EXPECT_EQ(nowhere.codexPath(), "codex");
    // The test above reaches a failed launch; here no launch is even tried, which the empty call
    // list below confirms.
    const auto preflight = nowhere.run("deploy", project.path());
    EXPECT_EQ(preflight.onlineStatus, CapabilityPreflightOnlineStatus::unavailable);
    EXPECT_EQ(preflight.onlineSummary,
              "Online capability research was unavailable: Codex binary was not found at codex.");
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_TRUE(transport->sent().empty());

    // A bare name given explicitly is looked up on the resolver's PATH.
    const FakeCodexCli codex;
    // The PATH reads as a missing folder, an empty entry and the fake's folder. By shell custom an
    // empty entry means the current folder, so the lookup has to get past both and still end at
    // the fake program.
    const CodexExecutableResolver resolver(
        {{"PATH", (project.path() / "missing").string() + "::" + codex.program.parent_path().string()}}, Strings{});
    const auto onPath = preflightRunner("codex", resolver);
    // The full path is already known before run(), so the bare name has been replaced by the time
    // the runner is built.
    EXPECT_EQ(onPath.codexPath(), codex.program.string());
    EXPECT_EQ(onPath.run("deploy", project.path()).onlineStatus, CapabilityPreflightOnlineStatus::succeeded);
    // The project folder is the only PATH entry and holds no program of that name, so the explicit
    // "codex" ends as unavailable, just as with no path at all.
    EXPECT_EQ(preflightRunner("codex", CodexExecutableResolver({{"PATH", project.string()}}, Strings{}))
                  .run("deploy", project.path())
                  .onlineStatus,
              CapabilityPreflightOnlineStatus::unavailable);

    // Without a path given, the resolver's first executable candidate is taken.
    EXPECT_EQ(preflightRunner(std::nullopt, resolver).codexPath(), codex.program.string());
}

TEST_F(PreflightRunnerTest, AStoppedRunEndsTheCommandAndTheProbesAndFails) {
    const FakeCodexCli codex("plugin-list-hangs");
    std::stop_source stop;
    // Requested before the run starts, so the outcome doesn't hang on timing. The hanging command
    // would otherwise last until its time-out.
    stop.request_stop();
    const auto preflight = preflightRunner(codex.program.string()).run("deploy", project.path(), stop.get_token());
    // Failed and not unavailable: the summary still carries both the page list and the command's
    // exit code line.
    EXPECT_EQ(preflight.onlineStatus, CapabilityPreflightOnlineStatus::failed);
    EXPECT_TRUE(contains(preflight.onlineSummary, "- unavailable: https://developers.openai.com/docs/plugins"));
    EXPECT_TRUE(contains(preflight.onlineSummary, "Codex plugin catalog failed with exit code "));
}

TEST_F(PreflightRunnerTest, ALongResearchTextIsCutToFourThousandCharacters) {
    Json available = Json::array();
    // Each name has 7 + 600 = 607 characters, so eight of them make 4,856 and pass the limit of
    // 4,000 before the page list is added. Different letters and ids keep the eight entries apart,
    // so none is merged away.
    for (int index = 0; index < 8; ++index) {
        available.push_back({{"name", "deploy " + std::string(600, static_cast<char>('a' + index))},
                             {"pluginId", "p" + std::to_string(index)}});
    }
    const FakeCodexCli codex({}, json::dump(Json{{"installed", Json::array()}, {"available", available}}));
    const auto preflight = preflightRunner(codex.program.string()).run("deploy", project.path());
    // The marker counts towards the limit: 3,959 characters of text and the 41 of the marker make
    // exactly 4,000.
    EXPECT_EQ(graphemeCount(preflight.onlineSummary), 4'000u);
    EXPECT_TRUE(endsWith(preflight.onlineSummary, TaskCapabilityResearchEvidencePolicy::truncationMarker));
    // The cut drops the page list from the end of the text, yet the status stays succeeded, so it
    // must not be read back from the shortened summary.
    EXPECT_EQ(preflight.onlineStatus, CapabilityPreflightOnlineStatus::succeeded);
}

// Feeds catalog text and a prompt straight to the static function, with no process and no pages.
// The result is one of four: a list of matches, the no-match line, the empty-catalog line, or no
// value when the output isn't a JSON object.
TEST(PluginCatalogRecommendation, ScoresKeepsOnePerPluginAndListsTheBestEight) {
    const auto entry = [](std::string name, std::string id, std::string marketplace = "market") {
        return Json{{"name", std::move(name)},
                    {"pluginId", std::move(id)},
                    {"marketplaceName", std::move(marketplace)},
                    {"version", "1.0"}};
    };
    const std::string header = "Codex plugin catalog matches:\n";
    const std::string noMatch = "Codex plugin catalog: no plugin name matched the current task terms.";
    const std::string empty =
        "Codex plugin catalog: the catalog was empty or unreachable; no plugin name was searched.";
    // Filled from 9 down to 1, the reverse of the expected order. The list can then come out right
    // only by sorting on the plugin id, and t9 is the one that drops out.
    Json nine = Json::array();
    std::string firstEight;
    for (int index = 9; index >= 1; --index)
        nine.push_back(entry("tool-" + std::to_string(index), "t" + std::to_string(index)));
    for (int index = 1; index <= 8; ++index) {
        // Every line starts with a newline, so the case that uses the text drops the first
        // character: the header already ends with one.
        firstEight += "\n- tool-" + std::to_string(index) + " [market, 1.0]: available; separate installation required";
    }
    // In the occurrence case abcd appears twice each in name, id and marketplace, six times in
    // all, and wxyza only four times. Counting all six could lift abcd to the top, and on a tie
    // its id would sort first, so wxyza in front shows both the cap and the weight of the longer
    // term. In the first case lint@m ties and stays installed, while "lint lint" beats the
    // installed lint-x@m and turns it into an available one.
    const struct {
        const char* what;
        std::string output;
        std::string prompt;
        std::optional<std::string> expected;
    } cases[] = {
        {"the installed copy stays on a tie, a strictly higher score replaces it",
         json::dump(Json{{"installed", {entry("lint", "lint@m"), entry("lint", "lint-x@m")}},
                         {"available", {entry("lint", "lint@m"), entry("lint lint", "lint-x@m")}}}),
         "lint",
         header +
             "- lint lint [market, 1.0]: available; separate installation required\n- lint [market, 1.0]: installed"},
        {"occurrences count up to four: six of a four-letter term score 44, below four of a five-letter one",
         json::dump(
             Json{{"available", {entry("abcd abcd", "abcd-abcd", "abcd abcd"), entry("wxyza wxyza", "wxyza-wxyza")}}}),
         "abcd wxyza",
         header + "- wxyza wxyza [market, 1.0]: available; separate installation required\n"
                  "- abcd abcd [abcd abcd, 1.0]: available; separate installation required"},
        {"equal scores by plugin id, and no ninth", json::dump(Json{{"available", nine}}), "tool",
         header + firstEight.substr(1)},
        {"missing texts are unknown; the flag wins over the list",
         R"({"installed":[{"name":"Fmt","pluginId":"fmt","installed":false,"version":3}],
             "available":[{"name":"fmt-extra","pluginId":"fmt-x","installed":true,"marketplaceName":null}]})",
         "fmt",
         header + "- Fmt [unknown, unknown]: available; separate installation required\n"
                  "- fmt-extra [unknown, unknown]: installed"},
        {"entries without a text name or id are skipped",
         R"({"available":[{"name":7,"pluginId":"fmt"},{"name":"fmt"},{"name":"fmt","pluginId":"f"}]})", "fmt",
         header + "- fmt [unknown, unknown]: available; separate installation required"},
        {"a list holding anything but objects says nothing",
         R"({"installed":[{"name":"fmt","pluginId":"a"},"fmt"],"available":[{"name":"fmt","pluginId":"b"}]})", "fmt",
         header + "- fmt [unknown, unknown]: available; separate installation required"},
        {"a number no double holds does not hide the catalog",
         R"({"installed":[{"name":"fmt","pluginId":"a","size":1e400}],"available":[]})", "fmt",
         header + "- fmt [unknown, unknown]: installed"},
        {"no terms", json::dump(Json{{"available", {entry("lint", "lint")}}}), "? !", noMatch},
        {"no match", json::dump(Json{{"available", {entry("lint", "lint")}}}), "deploy", noMatch},
        {"an installed plugin alone, unmatched", json::dump(Json{{"installed", {entry("lint", "lint")}}}), "deploy",
         noMatch},
        // Nothing named, so nothing was searched, whatever the prompt.
        {"no lists", R"({"plugins":[{"name":"lint","pluginId":"lint"}]})", "lint", empty},
        {"empty lists", R"({"installed":[],"available":[]})", "lint", empty},
        {"entries without a text name or id only", R"({"available":[{"name":7,"pluginId":"lint"},{"name":"lint"}]})",
         "lint", empty},
        {"a list holding anything but objects, and an empty one", R"({"installed":["lint"],"available":[]})", "lint",
         empty},
        {"a list at the top", R"([{"name":"lint","pluginId":"lint"}])", "lint", std::nullopt},
        {"not JSON", "codex: error", "lint", std::nullopt},
        {"cut short", R"({"available":[{"name":"lint")", "lint", std::nullopt},
        {"empty", "", "lint", std::nullopt},
    };
    for (const auto& c : cases) {
        // The comparison is between optionals, so an unreadable output has to give no value at
        // all; an empty string would not pass.
        EXPECT_EQ(TaskCapabilityPreflightRunner::pluginCatalogRecommendation(c.output, c.prompt), c.expected) << c.what;
    }
}

TEST(TaskCapabilityPreflightRunnerWithRealCodex, ListsTheCatalogOfALocalMarketplaceAndFindsTheInstalledPlugin) {
    const auto codex = test::installedCodex();
    // The real program is optional on a test machine, so its absence skips the test and doesn't
    // fail it.
    if (!codex) GTEST_SKIP() << test::realCodexMissing;

    // A scratch agent home and a marketplace on disk: no account, no network.
    test::TemporaryDirectory scratch;
    const auto codexHome = scratch.path() / "codex-home";
    fs::create_directories(codexHome);
    // Both the setup commands and the preflight go through this wrapper, so neither touches the
    // user's own Codex home. exec replaces the shell with Codex, so its exit code and any signal
    // are Codex's own, and "$@" passes the arguments on unchanged.
    const auto program = scratch.writeExecutable(
        "bin/codex", "#!/bin/sh\nCODEX_HOME='" + codexHome.string() + "' exec '" + *codex + "' \"$@\"\n");
    const auto marketplace = scratch.path() / "marketplace";
    // The source paths are relative to the marketplace folder, so the two manifests written below
    // have to sit under marketplace/plugins with the same folder names.
    scratch.write("marketplace/.agents/plugins/marketplace.json",
                  R"({"name":"local-tools","plugins":[)"
                  R"({"name":"deploy-helper","source":{"source":"local","path":"./plugins/deploy-helper"}},)"
                  R"({"name":"staging-review","source":{"source":"local","path":"./plugins/staging-review"}}]})");
    scratch.write("marketplace/plugins/deploy-helper/.codex-plugin/plugin.json",
                  R"({"name":"deploy-helper","version":"1.2.0","description":"Deploys the app to staging"})");
    scratch.write("marketplace/plugins/staging-review/.codex-plugin/plugin.json",
                  R"({"name":"staging-review","version":"0.4.1","description":"Reviews a staging release"})");
    ProcessRunner setup;
    ProcessRunOptions bounded;
    // Keeps a stuck setup command from blocking the whole test run.
    bounded.timeoutSeconds = 60;
    // The order matters: the second command names the plugin by its marketplace, local-tools,
    // which has to be registered first. Only deploy-helper is added, so staging-review stays
    // available but not installed.
    for (const auto& arguments : {Strings{"plugin", "marketplace", "add", marketplace.string()},
                                  Strings{"plugin", "add", "deploy-helper@local-tools"}}) {
        const auto result = setup.run(program.string(), arguments, scratch.string(), bounded);
        ASSERT_TRUE(result.succeeded()) << result.stdout << result.stderr;
    }

    test::LoopbackHTTPServer pages([](const RecordedHTTPRequest&) { return CannedHTTPResponse{}; });
    test::TemporaryDirectory project;
    test::FixedClock fixed{Date(std::chrono::seconds(1'800'000'000))};
    // The scanner gets the same scratch home that the wrapper gives to Codex, which is how the
    // plugin installed above becomes visible to the local scan. The claude-home folder is never
    // created, and the pages are again answered by a loopback server.
    const TaskCapabilityPreflightRunner preflightRunner(
        program.string(), std::make_shared<ProcessRunner>(),
        LocalCapabilityCatalogScanner(codexHome, scratch.path() / "claude-home"), SecretRedactor(),
        std::make_shared<LoopbackDocumentationTransport>(pages), CodexExecutableResolver({}, Strings{}), fixed);
    const auto preflight = preflightRunner.run("deploy to staging", project.path());

    EXPECT_EQ(preflight.onlineStatus, CapabilityPreflightOnlineStatus::succeeded) << preflight.onlineSummary;
    // The same two lines open the fake's default result, so this run also shows that the fake
    // prints its catalog in a form that agrees with the real program.
    EXPECT_TRUE(startsWith(preflight.onlineSummary,
                           "Codex plugin catalog matches:\n"
                           "- staging-review [local-tools, 0.4.1]: available; separate installation required\n"
                           "- deploy-helper [local-tools, 1.2.0]: installed\n\n"))
        << preflight.onlineSummary;
    // The program installed the plugin into its home, where the local scan finds its manifest.
    ASSERT_EQ(preflight.localCandidates.size(), 1u);
    // The project folder is empty, so this one candidate has to come from the installed plugin;
    // its summary is the description in the manifest written above.
    EXPECT_EQ(preflight.localCandidates[0].name, "deploy-helper");
    EXPECT_EQ(preflight.localCandidates[0].summary, "Deploys the app to staging");
    EXPECT_EQ(preflight.localCandidates[0].kind, CapabilityCandidateKind::plugin);
    EXPECT_EQ(preflight.localCandidates[0].source, CapabilityCandidateSource::codex);
    // Only the leading folder is checked, because the layout below plugins is chosen by Codex.
    EXPECT_TRUE(startsWith(preflight.localCandidates[0].path, (codexHome / "plugins").string()));
    EXPECT_TRUE(preflight.allowsExecutionApproval());
}

}  // namespace
