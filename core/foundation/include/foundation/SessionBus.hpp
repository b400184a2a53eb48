// Whether the desktop's session bus (through which the keyring answers) can be reached without starting
// one. Without an address in DBUS_SESSION_BUS_ADDRESS or a bus socket in $XDG_RUNTIME_DIR, the D-Bus
// libraries start a bus of their own on an X display (dbus-launch and a dbus-daemon), which outlives the
// program that asked: the workbench treats the bus, and so the keyring, as unavailable instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct SessionBus {
    SessionBus() = delete;

    using Variables = std::function<std::optional<std::string>(const char* name)>;

    /// The address that names no bus: the D-Bus libraries refuse it at once and start nothing.
    static constexpr std::string_view noBusAddress = "disabled:";

    /// The process's own environment, read now.
    static std::optional<std::string> processVariable(const char* name);

    /// True when DBUS_SESSION_BUS_ADDRESS holds an address (other than `noBusAddress`), or
    /// $XDG_RUNTIME_DIR/bus is a socket.
    static bool isReachable(const Variables& variables = processVariable);

    /// Sets DBUS_SESSION_BUS_ADDRESS to `noBusAddress` when the bus is not reachable, so that no library of
    /// the program (the toolkit's accessibility bridge, its desktop menu check, the keyring's client) and no
    /// program it starts launches one. Changes the process's environment: call it first thing in main,
    /// before any thread starts. True when it did.
    static bool preventLaunchWhenUnreachable();
};

}  // namespace tolvarine
