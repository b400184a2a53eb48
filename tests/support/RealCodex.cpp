#include "RealCodex.hpp"

#include "ProcessWatch.hpp"

#include <sys/stat.h>

namespace tolvarine::test {

std::optional<std::string> installedCodex() {
    return installedProgram("TOLVARINE_TEST_CODEX");
}

CodexHome::CodexHome(const std::string& codex, const FakeModelServer& server) {
    const auto home = this->home();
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

CodexHome::~CodexHome() {
    // The wrapper gives the variable to Codex and Codex to every command it runs.
    endProcessesWithEnvironmentEntry("CODEX_HOME=" + home().string());
}

}  // namespace tolvarine::test
