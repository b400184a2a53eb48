#include "RealClaude.hpp"

#include "ProcessWatch.hpp"

#include "foundation/ProcessRunner.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tolvarine::test {

namespace {

// Single-quoted for /bin/sh, so any path or value passes through unchanged.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char character : text) {
        if (character == '\'') {
            quoted += "'\\''";
        } else {
            quoted += character;
        }
    }
    return quoted + "'";
}

}  // namespace

std::optional<std::string> installedClaude() {
    return installedProgram("TOLVARINE_TEST_CLAUDE");
}

Json FakeMessagesServer::plainText(const std::string& text) {
    return Json::array({Json::array({{{"text", text}}})});
}

Json FakeMessagesServer::toolUseThenText(const std::string& tool, const Json& input, const std::string& text) {
    return Json::array(
        {Json::array({{{"toolUse", {{"name", tool}, {"input", input}}}}}), Json::array({{{"text", text}}})});
}

std::string FakeMessagesServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> FakeMessagesServer::otherRequests() const {
    std::vector<std::string> lines;
    const auto file = m_server.recordDirectory() / "other-requests.txt";
    if (!std::filesystem::exists(file)) return lines;
    std::istringstream input(readFile(file));
    for (std::string line; std::getline(input, line);) lines.push_back(line);
    return lines;
}

ClaudeHome::ClaudeHome(const std::string& claude, const FakeMessagesServer& server,
                       const std::map<std::string, std::string>& extraEnvironment) {
    std::filesystem::create_directories(configDirectory());
    std::filesystem::create_directories(m_directory.path() / "tmp");
    m_directory.write("project/notes.txt", "alpha beta\n");
    // A repository of its own, so the program takes the project for the root and looks for no settings,
    // instructions or git state in the folders above it.
    const auto init = ProcessRunner().run("/usr/bin/env", {"git", "init", "-q", project().string()});
    if (!init.succeeded()) throw std::runtime_error("git init failed: " + init.stderr);

    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> variables = {
        {"PATH", path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"HOME", home().string()},
        {"CLAUDE_CONFIG_DIR", configDirectory().string()},
        {"TMPDIR", (m_directory.path() / "tmp").string()},
        {"ANTHROPIC_BASE_URL", server.baseURL()},
        {"ANTHROPIC_API_KEY", apiKey},
        // The program's own switches for everything but the model requests: checked by tracing it, this
        // one alone stops its name look-ups and the reachability probe of the base URL.
        {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
        {"DISABLE_TELEMETRY", "1"},
        {"DISABLE_AUTOUPDATER", "1"},
        {"DISABLE_ERROR_REPORTING", "1"},
    };
    for (const auto& [name, value] : extraEnvironment) variables[name] = value;

    // A clean environment: provider switches, tokens or proxies of the test's own environment never reach
    // the program.
    std::string command = "#!/bin/sh\nexec /usr/bin/env -i";
    for (const auto& [name, value] : variables) {
        m_environment.push_back(name + "=" + value);
        command += " " + shellQuoted(m_environment.back());
    }
    m_directory.write("claude", command + " " + shellQuoted(claude) + " \"$@\"\n");
    ::chmod(program().c_str(), 0755);
}

ClaudeHome::~ClaudeHome() {
    // The wrapper gives the variable to Claude Code and Claude Code to every command it runs.
    endProcessesWithEnvironmentEntry("CLAUDE_CONFIG_DIR=" + configDirectory().string());
}

}  // namespace tolvarine::test
