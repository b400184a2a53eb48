#include "context/PromptPrivacy.hpp"
#include "context/ToolDescriptor.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"

#include "KnownDigests.hpp"
#include "RepeatedText.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvarine;

namespace {

using test::emptyDigest;
using test::repeated;

ToolEffects knownEffects(bool readOnly, bool network, bool destructive) {
    return ToolEffects{readOnly, network, destructive};
}

ToolDescriptor commandTool() {
    return ToolDescriptor::make("codex", "commandExecution", ToolKind::command, ToolProtocolSource::codexAppServer,
                                "in1", "out1", ToolEffects{}, std::nullopt, true);
}

ToolDescriptor fileChangeTool() {
    return ToolDescriptor::make("codex", "fileChange", ToolKind::fileChange, ToolProtocolSource::codexAppServer, "in2",
                                "out2", knownEffects(false, false, true), std::nullopt, true);
}

}  // namespace

TEST(ToolDescriptor, CutsNamesByCharacters) {
    const auto ascii = ToolDescriptor::make(std::string(121, 'n'), std::string(161, 'm'), ToolKind::mcp,
                                            ToolProtocolSource::mcp, "i", "o", ToolEffects{}, std::nullopt, false);
    EXPECT_EQ(ascii.namespaceName, std::string(120, 'n'));
    EXPECT_EQ(ascii.name, std::string(160, 'm'));

    // "中" takes three bytes, e + combining acute two scalars: cuts count user-perceived characters.
    const auto wide = ToolDescriptor::make(repeated("e\xCC\x81", 121), repeated("\xE4\xB8\xAD", 161), ToolKind::mcp,
                                           ToolProtocolSource::mcp, "i", "o", ToolEffects{}, std::nullopt, false);
    EXPECT_EQ(wide.namespaceName, repeated("e\xCC\x81", 120));
    EXPECT_EQ(wide.name, repeated("\xE4\xB8\xAD", 160));

    const auto shortNames = ToolDescriptor::make(" codex ", "", ToolKind::mcp, ToolProtocolSource::mcp, "i", "o",
                                                 ToolEffects{}, std::nullopt, false);
    EXPECT_EQ(shortNames.namespaceName, " codex ");
    EXPECT_EQ(shortNames.id(), " codex .");
}

TEST(ToolDescriptor, DerivesApprovalModeFromEffects) {
    struct Case {
        ToolEffects effects;
        std::optional<ToolApprovalMode> given;
        ToolApprovalMode expected;
    };
    const Case cases[] = {
        {ToolEffects{}, std::nullopt, ToolApprovalMode::requireApproval},
        {ToolEffects{true, false, std::nullopt}, std::nullopt, ToolApprovalMode::requireApproval},
        {knownEffects(false, true, true), std::nullopt, ToolApprovalMode::none},
        {knownEffects(true, false, false), std::nullopt, ToolApprovalMode::none},
        {ToolEffects{}, ToolApprovalMode::deny, ToolApprovalMode::deny},
        {knownEffects(true, false, false), ToolApprovalMode::deny, ToolApprovalMode::deny},
        {ToolEffects{}, ToolApprovalMode::none, ToolApprovalMode::none},
    };
    for (const auto& c : cases) {
        const auto descriptor = ToolDescriptor::make("ns", "tool", ToolKind::command, ToolProtocolSource::native, "i",
                                                     "o", c.effects, c.given, true);
        EXPECT_EQ(descriptor.approvalMode, c.expected);
        EXPECT_EQ(descriptor.effects, c.effects);
    }
    EXPECT_TRUE(ToolEffects{}.hasUnknownSideEffects());
    EXPECT_TRUE((ToolEffects{false, false, std::nullopt}.hasUnknownSideEffects()));
    EXPECT_FALSE(knownEffects(false, false, false).hasUnknownSideEffects());
}

TEST(ToolDescriptor, DynamicClientToolsNeverExecute) {
    for (auto source : allCases<ToolProtocolSource>()) {
        for (bool flag : {false, true}) {
            const auto descriptor = ToolDescriptor::make("ns", "tool", ToolKind::dynamic, source, "i", "o",
                                                         ToolEffects{}, std::nullopt, flag);
            EXPECT_EQ(descriptor.executableInV1, flag && source != ToolProtocolSource::dynamicClient);
        }
    }
}

TEST(ToolDescriptor, IdentityAndBudgetIdentity) {
    const auto descriptor = ToolDescriptor::make("", "x", ToolKind::model, ToolProtocolSource::claudeCode, "in", "out",
                                                 ToolEffects{}, std::nullopt, true);
    EXPECT_EQ(descriptor.id(), ".x");
    EXPECT_EQ(descriptor.budgetIdentity(), ":x:model:claudeCode:in:out:requireApproval");
    EXPECT_EQ(fileChangeTool().id(), "codex.fileChange");
    EXPECT_EQ(fileChangeTool().budgetIdentity(), "codex:fileChange:fileChange:codexAppServer:in2:out2:none");
}

TEST(ToolDescriptor, CatalogFingerprintIsOrderFreeAndCoversIdentityOnly) {
    const std::vector<ToolDescriptor> catalog{commandTool(), fileChangeTool()};
    // sha256("codex:commandExecution:command:codexAppServer:in1:out1:requireApproval\n"
    //        "codex:fileChange:fileChange:codexAppServer:in2:out2:none")
    const std::string expected = "c52914bc6622939e8dcb4a9564455c05de7fe0969096c2ecff83d3d301acf2d3";
    EXPECT_EQ(ToolDescriptor::catalogFingerprint(catalog), expected);
    EXPECT_EQ(ToolDescriptor::catalogFingerprint({fileChangeTool(), commandTool()}), expected);
    EXPECT_EQ(ToolDescriptor::catalogFingerprint({}), emptyDigest);

    auto sameIdentity = catalog;
    sameIdentity[1].effects = ToolEffects{};
    sameIdentity[1].executableInV1 = false;
    EXPECT_EQ(ToolDescriptor::catalogFingerprint(sameIdentity), expected);

    auto otherMode = catalog;
    otherMode[0].approvalMode = ToolApprovalMode::deny;
    EXPECT_NE(ToolDescriptor::catalogFingerprint(otherMode), expected);
    auto otherSchema = catalog;
    otherSchema[1].outputSchemaFingerprint = "out3";
    EXPECT_NE(ToolDescriptor::catalogFingerprint(otherSchema), expected);

    // Duplicates stay: a catalog with a tool twice differs from one with it once.
    EXPECT_NE(ToolDescriptor::catalogFingerprint({commandTool(), commandTool(), fileChangeTool()}), expected);
}

TEST(ToolDescriptor, CatalogSortsCanonicallyComposedLines) {
    // "é" written as e + combining acute sorts after "f" once composed (U+00E9 > U+0066), although its
    // bytes start with "e".
    const auto decomposed = ToolDescriptor::make("ns", "e\xCC\x81", ToolKind::mcp, ToolProtocolSource::mcp, "i", "o",
                                                 ToolEffects{}, ToolApprovalMode::none, false);
    const auto plain = ToolDescriptor::make("ns", "f", ToolKind::mcp, ToolProtocolSource::mcp, "i", "o", ToolEffects{},
                                            ToolApprovalMode::none, false);
    const auto expected = PromptPrivacy::fingerprint(plain.budgetIdentity() + "\n" + decomposed.budgetIdentity());
    EXPECT_EQ(ToolDescriptor::catalogFingerprint({decomposed, plain}), expected);
    EXPECT_EQ(ToolDescriptor::catalogFingerprint({plain, decomposed}), expected);

    // Canonically equivalent spellings keep their bytes in the joined text, and the list order still
    // does not matter.
    const auto composed = ToolDescriptor::make("ns", "\xC3\xA9", ToolKind::mcp, ToolProtocolSource::mcp, "i", "o",
                                               ToolEffects{}, ToolApprovalMode::none, false);
    EXPECT_EQ(ToolDescriptor::catalogFingerprint({decomposed, composed}),
              ToolDescriptor::catalogFingerprint({composed, decomposed}));
    EXPECT_NE(ToolDescriptor::catalogFingerprint({composed}), ToolDescriptor::catalogFingerprint({decomposed}));
}

TEST(ToolDescriptor, SchemaFingerprintIgnoresLayoutAndKeyOrder) {
    // sha256 of the canonical form {"a":[true,null],"b":{"c":1.5,"d":"x"}}.
    const std::string expected = "6b0a928242d543f40316cb9bccf924b4c0c1c96469e51726bddc91c70d82e202";
    EXPECT_EQ(ToolDescriptor::schemaFingerprint(R"({"a":[true,null],"b":{"c":1.5,"d":"x"}})"), expected);
    EXPECT_EQ(ToolDescriptor::schemaFingerprint(
                  "{\n  \"b\" : { \"d\": \"x\", \"c\": 1.5 },\r\n\t\"a\": [ true , null ]\n}\n"),
              expected);
    EXPECT_NE(ToolDescriptor::schemaFingerprint(R"({"a":[null,true],"b":{"c":1.5,"d":"x"}})"), expected);
    EXPECT_EQ(ToolDescriptor::schemaFingerprint("[]"), PromptPrivacy::fingerprint("[]"));
}

TEST(ToolDescriptor, SchemaFingerprintRefusesNonSchemas) {
    for (const char* text : {"42", "\"string\"", "true", "null"}) {
        try {
            ToolDescriptor::schemaFingerprint(text);
            ADD_FAILURE() << text;
        } catch (const TolvarineError& error) {
            EXPECT_EQ(error.kind(), TolvarineError::Kind::commandFailed);
            EXPECT_STREQ(error.what(), "Tool schema must be a JSON object or array.");
        }
    }
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{} {}", "\xFF"}) {
        EXPECT_THROW(ToolDescriptor::schemaFingerprint(text), JsonDecodeError) << text;
    }
    EXPECT_THROW(ToolDescriptor::schemaFingerprint(std::string(10000, '[') + std::string(10000, ']')), JsonDecodeError);
}

TEST(ToolDescriptor, JsonFormKeepsStoredValues) {
    EXPECT_EQ(json::dump(json::encode(ToolEffects{})), "{}");
    EXPECT_EQ(json::decode<ToolEffects>(json::parse("{}")), ToolEffects{});
    EXPECT_EQ(json::decode<ToolEffects>(json::parse(R"({"isReadOnly":null,"isDestructive":false})")),
              (ToolEffects{std::nullopt, std::nullopt, false}));
    EXPECT_THROW(json::decode<ToolEffects>(json::parse(R"({"isReadOnly":"yes"})")), JsonDecodeError);

    EXPECT_EQ(json::dump(json::encode(fileChangeTool())),
              R"({"namespace":"codex","name":"fileChange","kind":"fileChange","protocolSource":"codexAppServer",)"
              R"("inputSchemaFingerprint":"in2","outputSchemaFingerprint":"out2",)"
              R"("effects":{"isReadOnly":false,"usesOpenNetwork":false,"isDestructive":true},)"
              R"("approvalMode":"none","executableInV1":true})");
    EXPECT_EQ(json::decode<ToolDescriptor>(json::encode(commandTool())), commandTool());

    // Decoding does not normalise: long names, a dynamic executable tool and an explicit mode survive.
    auto stored = json::encode(commandTool());
    stored["name"] = std::string(200, 'z');
    stored["protocolSource"] = "dynamicClient";
    stored["approvalMode"] = "none";
    const auto read = json::decode<ToolDescriptor>(stored);
    EXPECT_EQ(read.name.size(), 200u);
    EXPECT_TRUE(read.executableInV1);
    EXPECT_EQ(read.approvalMode, ToolApprovalMode::none);
}

TEST(ToolDescriptor, JsonRequiresEveryKey) {
    const auto valid = json::encode(commandTool());
    for (const auto& [key, value] : valid.items()) {
        auto missing = valid;
        missing.erase(key);
        EXPECT_THROW(json::decode<ToolDescriptor>(missing), JsonDecodeError) << key;
        auto nulled = valid;
        nulled[key] = nullptr;
        EXPECT_THROW(json::decode<ToolDescriptor>(nulled), JsonDecodeError) << key;
    }
    for (const char* key : {"kind", "protocolSource", "approvalMode"}) {
        auto unknown = valid;
        unknown[key] = "Unknown";
        EXPECT_THROW(json::decode<ToolDescriptor>(unknown), JsonDecodeError) << key;
    }
    auto mistyped = valid;
    mistyped["executableInV1"] = 1;
    EXPECT_THROW(json::decode<ToolDescriptor>(mistyped), JsonDecodeError);
}
