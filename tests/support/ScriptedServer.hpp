// A fake model server of tests/support (fake-responses-server, fake-messages-server) on loopback,
// running with a script of plans until the object is destroyed, and what it recorded of the requests.
#pragma once

#include "TemporaryDirectory.hpp"
#include "foundation/ChildProcess.hpp"
#include "foundation/Json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

/// The program an environment variable names (scripts/test exports them), when it is there and
/// executable.
std::optional<std::string> installedProgram(const char* variable);

class ScriptedServer {
public:
    /// `program` is a file name in tests/support; throws std::runtime_error when it does not start.
    ScriptedServer(const std::string& program, const Json& plans);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return m_port; }
    /// Where the server records the requests it answers.
    std::filesystem::path recordDirectory() const { return m_directory.path() / "requests"; }
    /// The files "request-<n><suffix>" of the record folder, parsed, in order of n from 1.
    std::vector<Json> recorded(const std::string& suffix) const;

private:
    TemporaryDirectory m_directory;
    ChildProcess m_server;
    int m_port = 0;
};

}  // namespace tolvarine::test
