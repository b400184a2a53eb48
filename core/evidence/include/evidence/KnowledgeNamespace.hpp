// Where a piece of knowledge belongs: one project (keyed by a fingerprint of its folder's path) or the
// shared governance knowledge of every project, which the card rules never write.
#pragma once

#include "foundation/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

class KnowledgeNamespace {
public:
    /// The shared-governance namespace.
    KnowledgeNamespace() = default;

    static KnowledgeNamespace project(std::string key);
    static KnowledgeNamespace sharedGovernance() { return {}; }
    /// The namespace of the project folder at `root`: its key is the fingerprint of the folder's
    /// standardised path ("." and ".." resolved, a trailing slash dropped, relative text taken against
    /// the current folder), so every spelling of one folder gives the same namespace.
    static KnowledgeNamespace forProjectRoot(std::string_view root);

    bool isSharedGovernance() const { return !m_projectKey.has_value(); }
    /// The project key; nothing for shared governance.
    const std::optional<std::string>& projectKey() const { return m_projectKey; }

    /// "project:" followed by the key, or "shared-governance".
    std::string id() const;
    /// True exactly for shared governance.
    bool isReadOnly() const { return isSharedGovernance(); }

    friend bool operator==(const KnowledgeNamespace&, const KnowledgeNamespace&) = default;

private:
    std::optional<std::string> m_projectKey;
};

/// `{"project":{"_0":KEY}}` or `{"sharedGovernance":{}}`.
void to_json(Json& out, const KnowledgeNamespace& knowledgeNamespace);
/// Looks only at the two case keys and expects exactly one of them; other keys are ignored.
void from_json(const Json& in, KnowledgeNamespace& knowledgeNamespace);

}  // namespace tolvarine
