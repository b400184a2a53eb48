/*
 * Supplies a fixed list of tool descriptors, each with its kind, protocol source, effects,
 * approval mode and whether it can be executed, together with a fingerprint computed from that
 * same list.
 */
#include "governance/ExecutionToolCatalog.hpp"

namespace tolvarine {

const std::vector<ToolDescriptor>& ExecutionToolCatalog::codexV1() {
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the returned reference. Initialisation of a local static is thread-safe.
    static const std::vector<ToolDescriptor> catalog = [] {
        constexpr std::string_view unavailable = "unavailable";
        // Leaves the effects at their defaults, whereas the next constant sets all three to false
        // explicitly.
        const ToolEffects unknown{};
        const ToolEffects none{false, false, false};
        const auto descriptor = [&](std::string_view namespaceName, std::string_view name, ToolKind kind,
                                    ToolProtocolSource source, ToolEffects effects, ToolApprovalMode mode,
                                    bool executable) {
            return ToolDescriptor::make(namespaceName, name, kind, source, std::string(unavailable),
                                        std::string(unavailable), effects, mode, executable);
        };
        // The dynamic client tool is the one entry that is denied and not executable; the others
        // are executable but require approval.
        return std::vector<ToolDescriptor>{
            descriptor("codex", "commandExecution", ToolKind::command, ToolProtocolSource::codexAppServer, unknown,
                       ToolApprovalMode::requireApproval, true),
            descriptor("codex", "fileChange", ToolKind::fileChange, ToolProtocolSource::codexAppServer, none,
                       ToolApprovalMode::requireApproval, true),
            descriptor("mcp", "toolCall", ToolKind::mcp, ToolProtocolSource::mcp, unknown,
                       ToolApprovalMode::requireApproval, true),
            descriptor("client", "dynamicToolCall", ToolKind::dynamic, ToolProtocolSource::dynamicClient, unknown,
                       ToolApprovalMode::deny, false),
            descriptor("codex", "collaboration", ToolKind::collaboration, ToolProtocolSource::collaboration, unknown,
                       ToolApprovalMode::requireApproval, true),
        };
    }();
    return catalog;
}

// Computed from the catalog on each call, so the two cannot drift apart.
std::string ExecutionToolCatalog::codexV1Fingerprint() {
    return ToolDescriptor::catalogFingerprint(codexV1());
}

}  // namespace tolvarine
