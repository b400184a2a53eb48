// The real Claude Code program in a scratch home, talking to a loopback Messages API server that the test
// starts, so whole turns run without an account or the network. Tests skip when the program is not
// installed.
#pragma once

#include "ScriptedServer.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Json.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

/// The program scripts/setup installed (TOLVARINE_TEST_CLAUDE, exported by scripts/test), when it is
/// there and executable.
std::optional<std::string> installedClaude();

/// Why tests that need the real program skip without it.
inline constexpr const char* realClaudeMissing =
    "The Claude Code program is not installed: scripts/setup installs it (needs node, npm and a network) and "
    "scripts/test sets TOLVARINE_TEST_CLAUDE.";

/// Declares `claude`, the installed program's path, or skips the test (the test must include gtest).
#define REQUIRE_REAL_CLAUDE(claude)                           \
    const auto claude = ::tolvarine::test::installedClaude(); \
    if (!claude) GTEST_SKIP() << ::tolvarine::test::realClaudeMissing

/// tests/support/fake-messages-server, running with a script of plans (see the script's own help), until
/// the object is destroyed. Each model request takes the next plan; the last one repeats.
class FakeMessagesServer {
public:
    explicit FakeMessagesServer(const Json& plans = Json::array()) : m_server("fake-messages-server", plans) {}

    /// One request answered with `text`.
    static Json plainText(const std::string& text);
    /// The first request answered with one use of `tool` with `input`, the next (which carries the tool's
    /// result) with `text`.
    static Json toolUseThenText(const std::string& tool, const Json& input, const std::string& text);

    int port() const { return m_server.port(); }
    /// What ANTHROPIC_BASE_URL names: "http://127.0.0.1:<port>".
    std::string baseURL() const;
    /// The bodies of the model requests the server answered so far, in order.
    std::vector<Json> requests() const { return m_server.recorded(".json"); }
    /// Their headers, one object each with the names in lower case.
    std::vector<Json> requestHeaders() const { return m_server.recorded(".headers.json"); }
    /// Every other request, as "METHOD PATH".
    std::vector<std::string> otherRequests() const;

private:
    ScriptedServer m_server;
};

/// A scratch HOME, CLAUDE_CONFIG_DIR and TMPDIR, a project folder (a git repository holding notes.txt,
/// "alpha beta"), and a wrapper program that runs the real Claude Code there against `server` with only the
/// environment below, so nothing of the user's machine is read or written and nothing but the server is
/// called.
class ClaudeHome {
public:
    /// The API key the program sends; the fake server accepts any.
    static constexpr const char* apiKey = "sk-ant-test-dummy";

    /// `extraEnvironment` adds or overrides variables (CLAUDE_CODE_MAX_RETRIES, say).
    ClaudeHome(const std::string& claude, const FakeMessagesServer& server,
               const std::map<std::string, std::string>& extraEnvironment = {});
    /// Once no process runs with this home: see endProcessesWithEnvironmentEntry.
    ~ClaudeHome();
    ClaudeHome(const ClaudeHome&) = delete;
    ClaudeHome& operator=(const ClaudeHome&) = delete;

    /// The wrapper to hand to the runner as the Claude Code program; it keeps the process id (exec).
    std::string program() const { return (m_directory.path() / "claude").string(); }
    std::filesystem::path project() const { return m_directory.path() / "project"; }
    std::filesystem::path home() const { return m_directory.path() / "home"; }
    std::filesystem::path configDirectory() const { return home() / ".claude"; }
    /// The whole environment the program gets, "NAME=value" each: PATH of the test process, LANG, HOME,
    /// CLAUDE_CONFIG_DIR, TMPDIR, ANTHROPIC_BASE_URL, ANTHROPIC_API_KEY, and
    /// CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC (without it the program resolves api.anthropic.com and
    /// probes the base URL), DISABLE_TELEMETRY, DISABLE_AUTOUPDATER and DISABLE_ERROR_REPORTING.
    const std::vector<std::string>& environment() const { return m_environment; }

private:
    TemporaryDirectory m_directory;
    std::vector<std::string> m_environment;
};

}  // namespace tolvarine::test
