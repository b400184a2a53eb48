/*
 * Takes the process's variables, home directory and working directory together as one value and
 * answers path questions from it. The lookups read the value's own members, so a value built by
 * hand gives the same kind of answers as the one taken from the process.
 */
#include "state/WorkbenchEnvironment.hpp"

#include "foundation/EnvironmentSecretResolver.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tolvarine {
namespace {

// The buffer starts at 4096 bytes and doubles to 8192 and so on while getcwd reports ERANGE;
// another error, such as a deleted directory, gives nullopt.
std::optional<std::string> workingDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

WorkbenchEnvironment WorkbenchEnvironment::current() {
    return WorkbenchEnvironment{EnvironmentSecretResolver::processEnvironment(), tolvarine::homeDirectory(),
                                workingDirectory()};
}

std::optional<std::string> WorkbenchEnvironment::variable(const std::string& name) const {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> WorkbenchEnvironment::applicationSupportRoot() const {
    // A relative or empty XDG_DATA_HOME is passed over, as the XDG rules ask, and the home
    // directory decides.
    if (const auto data = variable("XDG_DATA_HOME"); data && startsWith(*data, "/")) return *data;
    if (homeDirectory.empty()) return std::nullopt;
    return appendingPathComponent(homeDirectory, ".local/share");
}

std::string WorkbenchEnvironment::inHome(const std::string& relativePath) const {
    return appendingPathComponent(homeDirectory, relativePath);
}

}  // namespace tolvarine
