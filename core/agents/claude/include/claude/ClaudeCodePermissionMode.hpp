// How much a Claude Code turn may do without asking: the workbench's three modes and the value each
// passes to the program.
#pragma once

#include "foundation/EnumNames.hpp"

#include <string_view>

namespace tolvarine {

/// Records and JSON carry the case name.
enum class ClaudeCodePermissionMode {
    manual,
    acceptEdits,
    plan,
};

TOLVARINE_ENUM_NAMES(ClaudeCodePermissionMode, "manual", "acceptEdits", "plan");

/// The value after "--permission-mode". The program knows no mode "manual" and refuses it; its
/// "default" mode is the one that asks before every edit and command.
constexpr std::string_view commandLineValue(ClaudeCodePermissionMode mode) {
    return mode == ClaudeCodePermissionMode::manual ? std::string_view("default") : enumName(mode);
}

}  // namespace tolvarine
