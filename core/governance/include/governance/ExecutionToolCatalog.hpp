// The tools a governed Codex run may use: the five kinds of tool call the Codex app-server reports.
#pragma once

#include "context/ToolDescriptor.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct ExecutionToolCatalog {
    ExecutionToolCatalog() = delete;

    /// Command execution, file change, MCP tool call, dynamic client tool call (the only one denied
    /// and not executable) and collaboration, in this order. Made once, never changed.
    static const std::vector<ToolDescriptor>& codexV1();

    /// The catalog fingerprint of `codexV1`, computed afresh.
    static std::string codexV1Fingerprint();
};

}  // namespace tolvarine
