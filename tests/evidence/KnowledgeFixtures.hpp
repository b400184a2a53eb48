// Fixed identifiers, times and records for the knowledge-base tests, so that orderings and fingerprints
// can be checked against values computed outside the code under test.
#pragma once

#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeLink.hpp"
#include "evidence/KnowledgeSourceReference.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolvarine::test {

inline Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}

inline const Date knowledgeTime = std::chrono::sys_days{std::chrono::year{2026} / 4 / 2} + std::chrono::hours{8};
inline const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

inline ContextEvidence evidenceItem(TrustTier tier = TrustTier::currentFileFact,
                                    std::optional<std::string> path = std::nullopt) {
    ContextEvidence item;
    item.id = uuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    item.title = "Retry policy";
    item.excerpt = "abc";
    item.source = CapabilitySource{"retrieval", std::move(path), std::nullopt, knowledgeTime, tier};
    item.tokenEstimate = 4;
    return item;
}

/// A stored-form source: values as given, nothing normalised.
inline KnowledgeSourceReference source(const char* id, KnowledgeNamespace space, std::string content = "c",
                                       bool valid = true, std::optional<bool> crossProject = false) {
    return KnowledgeSourceReference{uuid(id),
                                    std::move(space),
                                    TrustTier::currentFileFact,
                                    "docs/plan.md",
                                    "s",
                                    std::move(content),
                                    knowledgeTime,
                                    valid,
                                    crossProject,
                                    {}};
}

/// A stored-form card: values as given, without the promotion rules.
inline KnowledgeCard card(const char* id, KnowledgeNamespace space, std::string subject, std::string bodyFingerprint,
                          KnowledgeCardState state = KnowledgeCardState::approved, std::vector<Uuid> sourceIDs = {}) {
    return KnowledgeCard{uuid(id),
                         std::move(space),
                         KnowledgeCardKind::fact,
                         std::move(subject),
                         "Title",
                         "Body",
                         std::move(bodyFingerprint),
                         std::move(sourceIDs),
                         state,
                         knowledgeTime,
                         knowledgeTime};
}

inline KnowledgeLink link(const char* id, const Uuid& from, const Uuid& to,
                          KnowledgeLinkKind kind = KnowledgeLinkKind::supports) {
    return KnowledgeLink{uuid(id), from, to, kind, knowledgeTime};
}

/// Every required key of a record's JSON form, one missing at a time, fails to decode, naming the key.
template <typename Record>
void expectEachKeyRequired(const Json& complete, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        auto partial = complete;
        partial.erase(key);
        try {
            json::decode<Record>(partial);
            ADD_FAILURE() << "decoded without " << key;
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.path(), key);
        }
    }
}

}  // namespace tolvarine::test
