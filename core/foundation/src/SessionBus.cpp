#include "foundation/SessionBus.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace tolvarine {

std::optional<std::string> SessionBus::processVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool SessionBus::isReachable(const Variables& variables) {
    if (const auto address = variables("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
        return *address != noBusAddress;
    }
    // Where the user's session manager puts the bus when it exports no address: both libraries look here.
    const auto runtime = variables("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty() || runtime->front() != '/') return false;
    struct stat status {};
    return ::stat((*runtime + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

bool SessionBus::preventLaunchWhenUnreachable() {
    if (isReachable()) return false;
    return ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(noBusAddress).c_str(), 1) == 0;
}

}  // namespace tolvarine
