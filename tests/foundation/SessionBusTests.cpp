#include "foundation/SessionBus.hpp"

#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace tolvarine {
namespace {

// A bus is reachable by its address, or by the socket the session manager puts in the runtime folder; an
// empty address, the address that names none, a runtime folder without a socket (or with a plain file in its
// place) and a relative runtime folder are not.
TEST(SessionBusTest, ReachableByAnAddressOrTheRuntimeFoldersSocketOnly) {
    test::TemporaryDirectory directory;
    const auto withSocket = directory.path() / "with-socket";
    const auto withFile = directory.path() / "with-file";
    const auto empty = directory.path() / "empty";
    std::filesystem::create_directories(withSocket);
    std::filesystem::create_directories(empty);
    directory.write("with-file/bus", "not a socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (withSocket / "bus").string();
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    using Variables = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Variables variables;
        bool reachable;
    };
    const Case cases[] = {
        {"an address", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}}, true},
        {"an address beside an empty runtime folder",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-x"}, {"XDG_RUNTIME_DIR", empty.string()}},
         true},
        {"the address of no bus",
         {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"XDG_RUNTIME_DIR", withSocket.string()}},
         false},
        {"an empty address and the socket",
         {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", withSocket.string()}},
         true},
        {"the runtime folder's socket", {{"XDG_RUNTIME_DIR", withSocket.string()}}, true},
        {"a file in the socket's place", {{"XDG_RUNTIME_DIR", withFile.string()}}, false},
        {"an empty runtime folder", {{"XDG_RUNTIME_DIR", empty.string()}}, false},
        {"a relative runtime folder", {{"XDG_RUNTIME_DIR", "with-socket"}}, false},
        {"nothing at all", {}, false},
    };
    for (const auto& c : cases) {
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        EXPECT_EQ(SessionBus::isReachable(lookup), c.reachable) << c.name;
    }
    ::close(listener);
}

}  // namespace
}  // namespace tolvarine
