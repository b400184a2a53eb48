/*
 * Describes tools and derives the fingerprints that stand for a whole catalog or a single schema.
 * make shortens names and settles the approval mode and the executable flag; budgetIdentity then
 * reduces a descriptor to one line, and catalogFingerprint sorts and hashes those lines. JSON
 * decoding bypasses make and takes the stored values as they are.
 */
#include "context/ToolDescriptor.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tolvarine {

namespace {}  // namespace

ToolDescriptor ToolDescriptor::make(std::string_view namespaceName, std::string_view name, ToolKind kind,
                                    ToolProtocolSource protocolSource, std::string inputSchemaFingerprint,
                                    std::string outputSchemaFingerprint, ToolEffects effects,
                                    std::optional<ToolApprovalMode> approvalMode, bool executableInV1) {
    ToolDescriptor descriptor;
    // Cut by grapheme rather than by byte, so a letter is not separated from its combining marks.
    descriptor.namespaceName = graphemePrefix(namespaceName, maximumNamespaceCharacters);
    descriptor.name = graphemePrefix(name, maximumNameCharacters);
    descriptor.kind = kind;
    descriptor.protocolSource = protocolSource;
    descriptor.inputSchemaFingerprint = std::move(inputSchemaFingerprint);
    descriptor.outputSchemaFingerprint = std::move(outputSchemaFingerprint);
    // A mode passed by the caller wins, even `none`; the effects decide only when no mode is
    // given, and unknown side effects then require approval.
    descriptor.approvalMode = approvalMode.value_or(effects.hasUnknownSideEffects() ? ToolApprovalMode::requireApproval
                                                                                    : ToolApprovalMode::none);
    descriptor.effects = effects;
    // A descriptor from a dynamic client is marked not executable even when the caller asks for
    // it.
    descriptor.executableInV1 = executableInV1 && protocolSource != ToolProtocolSource::dynamicClient;
    return descriptor;
}

std::string ToolDescriptor::id() const {
    return namespaceName + "." + name;
}

// The effects and executableInV1 are not part of the line, so a change in them alone leaves the
// catalog fingerprint as it was. Reordering the parts would change the fingerprints of existing
// catalogs.
std::string ToolDescriptor::budgetIdentity() const {
    return join({namespaceName, name, enumString(kind), enumString(protocolSource), inputSchemaFingerprint,
                 outputSchemaFingerprint, enumString(approvalMode)},
                ":");
}

std::string ToolDescriptor::catalogFingerprint(const std::vector<ToolDescriptor>& descriptors) {
    std::vector<std::pair<std::string, std::string>> lines;  // (sort key, identity line)
    lines.reserve(descriptors.size());
    for (const auto& descriptor : descriptors) {
        auto line = descriptor.budgetIdentity();
        // Taken before `line` is moved from. Normalizing lets an accented letter sort alike
        // whether it is stored as one code point or as a letter and a mark.
        auto key = normalizedNFC(line);
        lines.emplace_back(std::move(key), std::move(line));
    }
    // Canonically equivalent lines fall back to their own bytes, so the list order never matters.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> joined;
    joined.reserve(lines.size());
    // The unnormalized lines are what gets hashed; the keys serve for ordering alone. Repeated
    // descriptors stay in, so a duplicate changes the result.
    for (auto& line : lines) joined.push_back(std::move(line.second));
    return PromptPrivacy::fingerprint(join(joined, "\n"));
}

std::string ToolDescriptor::schemaFingerprint(std::string_view schemaBytes) {
    // Hashing a sorted dump of the parsed value, not the given bytes, keeps spacing and the order
    // of object members from affecting the fingerprint.
    const Json schema = json::parse(schemaBytes);
    // Valid JSON that is a bare value, such as 3 or "text", is turned down here.
    if (!schema.is_object() && !schema.is_array()) {
        throw TolvarineError::commandFailed("Tool schema must be a JSON object or array.");
    }
    return PromptPrivacy::fingerprint(json::dumpSorted(schema));
}

void to_json(Json& out, const ToolDescriptor& descriptor) {
    out = Json::object();
    out["namespace"] = descriptor.namespaceName;
    out["name"] = descriptor.name;
    out["kind"] = json::encode(descriptor.kind);
    out["protocolSource"] = json::encode(descriptor.protocolSource);
    out["inputSchemaFingerprint"] = descriptor.inputSchemaFingerprint;
    out["outputSchemaFingerprint"] = descriptor.outputSchemaFingerprint;
    out["effects"] = json::encode(descriptor.effects);
    out["approvalMode"] = json::encode(descriptor.approvalMode);
    out["executableInV1"] = descriptor.executableInV1;
}

// The name limits and the dynamic client rule of make are not applied to what is read here.
void from_json(const Json& in, ToolDescriptor& descriptor) {
    descriptor.namespaceName = json::required<std::string>(in, "namespace");
    descriptor.name = json::required<std::string>(in, "name");
    descriptor.kind = json::required<ToolKind>(in, "kind");
    descriptor.protocolSource = json::required<ToolProtocolSource>(in, "protocolSource");
    descriptor.inputSchemaFingerprint = json::required<std::string>(in, "inputSchemaFingerprint");
    descriptor.outputSchemaFingerprint = json::required<std::string>(in, "outputSchemaFingerprint");
    descriptor.effects = json::required<ToolEffects>(in, "effects");
    descriptor.approvalMode = json::required<ToolApprovalMode>(in, "approvalMode");
    descriptor.executableInV1 = json::required<bool>(in, "executableInV1");
}

}  // namespace tolvarine
