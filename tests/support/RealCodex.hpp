// The real Codex program in a scratch home, talking to a loopback model server that the test starts, so
// whole turns run without an account or the network. Tests skip when the program is not installed.
#pragma once

#include "ScriptedServer.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvarine::test {

/// The program scripts/setup installed (TOLVARINE_TEST_CODEX, exported by scripts/test), when it is
/// there and executable.
std::optional<std::string> installedCodex();

/// Why tests that need the real program skip without it.
inline constexpr const char* realCodexMissing =
    "The Codex program is not installed: scripts/setup installs it (needs node, npm and a network) and "
    "scripts/test sets TOLVARINE_TEST_CODEX.";

/// tests/support/fake-responses-server, running with a script of plans (see the script's own help), until
/// the object is destroyed.
class FakeModelServer {
public:
    explicit FakeModelServer(const Json& plans) : m_server("fake-responses-server", plans) {}

    int port() const { return m_server.port(); }
    /// The bodies of the requests the server answered so far, in order.
    std::vector<Json> requests() const { return m_server.recorded(".json"); }

private:
    ScriptedServer m_server;
};

/// A scratch CODEX_HOME whose configuration points the program at `server`, a wrapper program that runs
/// the real Codex with it, and a project folder.
class CodexHome {
public:
    CodexHome(const std::string& codex, const FakeModelServer& server);
    /// Once no process runs with this home: see endProcessesWithEnvironmentEntry.
    ~CodexHome();
    CodexHome(const CodexHome&) = delete;
    CodexHome& operator=(const CodexHome&) = delete;

    /// The wrapper to hand to the runner as the Codex program.
    std::string program() const { return (m_directory.path() / "codex").string(); }
    std::filesystem::path project() const { return m_directory.path() / "project"; }

private:
    std::filesystem::path home() const { return m_directory.path() / "codex-home"; }

    TemporaryDirectory m_directory;
};

}  // namespace tolvarine::test
