// The description of one tool an agent session may call, and the fingerprints of tool schemas and of
// a whole catalog of tools.
#pragma once

#include "context/ToolApprovalMode.hpp"
#include "context/ToolEffects.hpp"
#include "context/ToolKind.hpp"
#include "context/ToolProtocolSource.hpp"
#include "foundation/Json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct ToolDescriptor {
    static constexpr std::size_t maximumNamespaceCharacters = 120;
    static constexpr std::size_t maximumNameCharacters = 160;

    /// The tool's namespace (JSON key "namespace", a reserved word in C++).
    std::string namespaceName;
    std::string name;
    ToolKind kind = ToolKind::unknown;
    ToolProtocolSource protocolSource = ToolProtocolSource::unavailable;
    std::string inputSchemaFingerprint;
    std::string outputSchemaFingerprint;
    ToolEffects effects;
    ToolApprovalMode approvalMode = ToolApprovalMode::requireApproval;
    bool executableInV1 = false;

    /// Builds a descriptor the way every builder must: namespace and name cut to 120 and 160
    /// characters; without a given mode, `requireApproval` when an effect is unknown, else `none`;
    /// never executable when the tool comes from a dynamic client. Never fails.
    static ToolDescriptor make(std::string_view namespaceName, std::string_view name, ToolKind kind,
                               ToolProtocolSource protocolSource, std::string inputSchemaFingerprint,
                               std::string outputSchemaFingerprint, ToolEffects effects,
                               std::optional<ToolApprovalMode> approvalMode, bool executableInV1);

    /// namespace + "." + name.
    std::string id() const;

    /// namespace, name, kind, protocol source, both schema fingerprints and approval mode joined by
    /// ":"; effects and executability are not part of it.
    std::string budgetIdentity() const;

    /// Fingerprint of the identity lines of all descriptors, sorted (after NFC normalisation) and
    /// joined by line feeds, so the order of the list does not matter. Never fails.
    static std::string catalogFingerprint(const std::vector<ToolDescriptor>& descriptors);

    /// Fingerprint of a JSON schema, independent of whitespace and key order. Throws JsonDecodeError
    /// for text that is not JSON, and TolvarineError::commandFailed ("Tool schema must be a JSON object
    /// or array.") for JSON whose top level is not an object or an array.
    static std::string schemaFingerprint(std::string_view schemaBytes);

    friend bool operator==(const ToolDescriptor&, const ToolDescriptor&) = default;
};

/// All nine keys, in field order; the id is not written.
void to_json(Json& out, const ToolDescriptor& descriptor);
/// All nine keys are required; values are kept as stored (no cut, no derived mode).
void from_json(const Json& in, ToolDescriptor& descriptor);

}  // namespace tolvarine
