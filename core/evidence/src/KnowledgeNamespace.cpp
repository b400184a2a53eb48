/*
 * Represents a namespace as either a project with a key or shared governance, which is the case
 * without a key. The text ID and the JSON form spell these cases differently, so one cannot be
 * used to parse the other.
 */
#include "evidence/KnowledgeNamespace.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Paths.hpp"

namespace tolvarine {

namespace {

constexpr std::string_view projectCase = "project";
constexpr std::string_view sharedGovernanceCase = "sharedGovernance";

}  // namespace

KnowledgeNamespace KnowledgeNamespace::project(std::string key) {
    KnowledgeNamespace result;
    result.m_projectKey = std::move(key);
    return result;
}

KnowledgeNamespace KnowledgeNamespace::forProjectRoot(std::string_view root) {
    // The path is standardized before hashing, so spellings that standardize to the same path
    // share one key.
    return project(PromptPrivacy::fingerprint(standardizedPath(root)));
}

std::string KnowledgeNamespace::id() const {
    return m_projectKey ? "project:" + *m_projectKey : "shared-governance";
}

void to_json(Json& out, const KnowledgeNamespace& knowledgeNamespace) {
    out = Json::object();
    if (const auto& key = knowledgeNamespace.projectKey()) {
        // A project with key abc is written as {"project":{"_0":"abc"}}, while shared governance
        // holds an empty object.
        out[std::string(projectCase)] = Json{{"_0", *key}};
    } else {
        out[std::string(sharedGovernanceCase)] = Json::object();
    }
}

void from_json(const Json& in, KnowledgeNamespace& knowledgeNamespace) {
    json::requireObject(in);
    const Json* project = json::member(in, projectCase);
    const Json* shared = json::member(in, sharedGovernanceCase);
    // True when both keys are missing and also when both are present; exactly one may appear.
    if ((project == nullptr) == (shared == nullptr)) {
        throw JsonDecodeError("Invalid number of keys found, expected one.");
    }
    if (shared != nullptr) {
        if (!shared->is_object()) throw JsonDecodeError(std::string(sharedGovernanceCase), "expected an object");
        knowledgeNamespace = KnowledgeNamespace::sharedGovernance();
        return;
    }
    try {
        knowledgeNamespace = KnowledgeNamespace::project(json::required<std::string>(*project, "_0"));
    } catch (const JsonDecodeError& error) {
        throw error.under(projectCase);
    }
}

}  // namespace tolvarine
