#include "ScriptedServer.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include "TestPaths.hpp"

namespace tolvarine::test {

std::optional<std::string> installedProgram(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || path[0] == '\0' || ::access(path, X_OK) != 0) return std::nullopt;
    return std::string(path);
}

ScriptedServer::ScriptedServer(const std::string& program, const Json& plans) {
    const auto script = m_directory.write("script.json", json::dump(plans));
    const auto portFile = m_directory.path() / "port";
    std::filesystem::create_directories(recordDirectory());
    m_server = ChildProcess::spawn(
        test::supportDirectory() + "/" + program,
        {"--port-file", portFile.string(), "--script", script.string(), "--record-dir", recordDirectory().string()},
        std::nullopt, ChildProcess::Input::nullDevice);
    for (int attempt = 0; attempt < 1000 && m_port == 0; ++attempt) {
        if (std::filesystem::exists(portFile)) m_port = std::stoi(readFile(portFile));
        if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_port == 0) throw std::runtime_error(program + " did not start");
}

ScriptedServer::~ScriptedServer() {
    m_server.signalAll(SIGTERM);
    std::move(m_server).endGroupBy(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

std::vector<Json> ScriptedServer::recorded(const std::string& suffix) const {
    std::vector<Json> objects;
    for (int index = 1;; ++index) {
        const auto file = recordDirectory() / ("request-" + std::to_string(index) + suffix);
        if (!std::filesystem::exists(file)) return objects;
        objects.push_back(json::parse(readFile(file)));
    }
}

}  // namespace tolvarine::test
