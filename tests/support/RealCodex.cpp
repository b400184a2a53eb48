#include "RealCodex.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tolvarine::test {

std::optional<std::string> installedCodex() {
    const char* path = std::getenv("TOLVARINE_TEST_CODEX");
    if (path == nullptr || path[0] == '\0' || ::access(path, X_OK) != 0) return std::nullopt;
    return std::string(path);
}

FakeModelServer::FakeModelServer(const Json& plans) {
    const auto script = m_directory.write("script.json", json::dump(plans));
    const auto portFile = m_directory.path() / "port";
    std::filesystem::create_directories(m_directory.path() / "requests");
    m_server = ChildProcess::spawn(TOLVARINE_TEST_SUPPORT_DIR "/fake-responses-server",
                                   {"--port-file", portFile.string(), "--script", script.string(), "--record-dir",
                                    (m_directory.path() / "requests").string()},
                                   std::nullopt, ChildProcess::Input::nullDevice);
    for (int attempt = 0; attempt < 1000 && m_port == 0; ++attempt) {
        if (std::filesystem::exists(portFile)) m_port = std::stoi(readFile(portFile));
        if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_port == 0) throw std::runtime_error("the fake model server did not start");
}

FakeModelServer::~FakeModelServer() {
    m_server.signalAll(SIGTERM);
    std::move(m_server).endGroupBy(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

std::vector<Json> FakeModelServer::requests() const {
    std::vector<Json> bodies;
    for (int index = 1;; ++index) {
        const auto file = m_directory.path() / "requests" / ("request-" + std::to_string(index) + ".json");
        if (!std::filesystem::exists(file)) return bodies;
        bodies.push_back(json::parse(readFile(file)));
    }
}

CodexHome::CodexHome(const std::string& codex, const FakeModelServer& server) {
    const auto home = m_directory.path() / "codex-home";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(project());
    m_directory.write("codex-home/config.toml",
                      "model = \"mock-model\"\n"
                      "model_provider = \"mock\"\n"
                      "[model_providers.mock]\n"
                      "name = \"mock\"\n"
                      "base_url = \"http://127.0.0.1:" +
                          std::to_string(server.port()) +
                          "/v1\"\n"
                          "wire_api = \"responses\"\n"
                          "request_max_retries = 0\n"
                          "stream_max_retries = 2\n");
    // The agent's home is a scratch folder, so the user's own ~/.codex is never read or written.
    m_directory.write("codex", "#!/bin/sh\nCODEX_HOME='" + home.string() + "' exec '" + codex + "' \"$@\"\n");
    ::chmod(program().c_str(), 0755);
}

}  // namespace tolvarine::test
