#include "ProcessWatch.hpp"

#include <csignal>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace tolvarine::test {

bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

bool waitUntilNoneRuns(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        bool any = false;
        for (const pid_t pid : pids) any = any || isRunning(pid);
        if (!any) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<pid_t> readPids(const std::filesystem::path& file, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::vector<pid_t> pids;
        std::ifstream in(file);
        for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
        if (pids.size() >= count || std::chrono::steady_clock::now() >= deadline) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// The running processes whose file `name` in /proc (a list of NUL-terminated texts) passes `matches`.
std::vector<pid_t> processesWhose(const char* name, const std::function<bool(const std::string&)>& matches) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto folder = entry.path().filename().string();
        if (folder.empty() || folder.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string contents;
        try {
            std::ifstream in(entry.path() / name, std::ios::binary);
            contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;  // The process ended while it was read: it runs no more.
        }
        const auto pid = static_cast<pid_t>(std::stol(folder));
        if (matches(contents) && isRunning(pid)) found.push_back(pid);
    }
    return found;
}

}  // namespace

std::vector<pid_t> processesRunning(const std::vector<std::string>& arguments) {
    std::string wanted;
    for (const auto& argument : arguments) wanted += argument + '\0';
    return processesWhose("cmdline", [&](const std::string& commandLine) { return commandLine == wanted; });
}

std::vector<pid_t> processesWithEnvironmentEntry(const std::string& entry) {
    const std::string wanted = entry + '\0';
    return processesWhose("environ", [&](const std::string& environment) {
        return environment.starts_with(wanted) || environment.find('\0' + wanted) != std::string::npos;
    });
}

void endProcessesWithEnvironmentEntry(const std::string& entry, std::chrono::milliseconds grace) {
    if (waitUntilNoneRuns(processesWithEnvironmentEntry(entry), grace)) return;
    for (const pid_t pid : processesWithEnvironmentEntry(entry)) ::kill(pid, SIGKILL);
    waitUntilNoneRuns(processesWithEnvironmentEntry(entry), std::chrono::seconds(5));
}

}  // namespace tolvarine::test
