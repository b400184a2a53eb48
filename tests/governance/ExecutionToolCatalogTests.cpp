/*
 * Checks the built-in V1 tool catalog entry by entry, then the fingerprint computed over it. The
 * first test reads the catalog through a reference, while the second works on copies, which it
 * reorders and edits. The expected fingerprint is a literal, so a catalog change that alters it
 * must come with a new value here.
 */
#include "governance/ExecutionToolCatalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvarine;

TEST(ExecutionToolCatalog, CodexV1Descriptors) {
    const auto& catalog = ExecutionToolCatalog::codexV1();
    // Stops the test on a size mismatch, because the loop below uses the catalog position to index
    // the five ids.
    ASSERT_EQ(catalog.size(), 5u);
    const std::vector<std::string> ids{"codex.commandExecution", "codex.fileChange", "mcp.toolCall",
                                       "client.dynamicToolCall", "codex.collaboration"};
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        EXPECT_EQ(catalog[i].id(), ids[i]);
        EXPECT_EQ(catalog[i].inputSchemaFingerprint, "unavailable");
        EXPECT_EQ(catalog[i].outputSchemaFingerprint, "unavailable");
        // One flag drives both checks: a dynamic client tool is denied and not executable, the
        // others are executable but need approval.
        const bool dynamic = catalog[i].protocolSource == ToolProtocolSource::dynamicClient;
        EXPECT_EQ(catalog[i].executableInV1, !dynamic);
        EXPECT_EQ(catalog[i].approvalMode, dynamic ? ToolApprovalMode::deny : ToolApprovalMode::requireApproval);
    }
    EXPECT_EQ(catalog[1].effects, (ToolEffects{false, false, false}));
    EXPECT_EQ(catalog[0].effects, ToolEffects{});
    EXPECT_EQ(catalog[2].kind, ToolKind::mcp);
    EXPECT_EQ(catalog[4].protocolSource, ToolProtocolSource::collaboration);
}

TEST(ExecutionToolCatalog, FingerprintIsFixedAndOrderFree) {
    EXPECT_EQ(ExecutionToolCatalog::codexV1Fingerprint(),
              "2affcf6f5f6ce80fea1a3c6cc4b058cbc40714022e2238e22a9ef2887513c44d");
    auto reordered = ExecutionToolCatalog::codexV1();
    std::reverse(reordered.begin(), reordered.end());
    EXPECT_EQ(ToolDescriptor::catalogFingerprint(reordered), ExecutionToolCatalog::codexV1Fingerprint());
    auto changed = ExecutionToolCatalog::codexV1();
    // Same entries and order apart from this one field, which is enough to move the fingerprint.
    changed[2].approvalMode = ToolApprovalMode::none;
    EXPECT_NE(ToolDescriptor::catalogFingerprint(changed), ExecutionToolCatalog::codexV1Fingerprint());
}
