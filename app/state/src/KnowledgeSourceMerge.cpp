#include "KnowledgeSourceMerge.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace tolvarine {
namespace {

std::string sourceKey(const KnowledgeSourceReference& source) {
    return source.sourceFingerprint + ":" + source.contentFingerprint;
}

}  // namespace

std::vector<KnowledgeSourceReference> KnowledgeSourceMerge::merged(const std::vector<KnowledgeSourceReference>& known,
                                                                   const std::vector<KnowledgeSourceReference>& fresh) {
    // A later source of the same key replaces an earlier one in the index.
    std::map<std::string, KnowledgeSourceReference> byKey;
    for (const auto& source : known) byKey.insert_or_assign(sourceKey(source), source);

    std::vector<KnowledgeSourceReference> joined;
    std::set<Uuid> seen;
    for (const auto& source : fresh) {
        const auto key = sourceKey(source);
        const auto found = byKey.find(key);
        if (found == byKey.end()) {
            // Indexed, so that a later fresh source of the same key merges into this one.
            byKey.emplace(key, source);
            joined.push_back(source);
        } else {
            auto kept = found->second;
            kept.updatedAt = source.updatedAt;
            kept.isValid = source.isValid;
            kept.retrievalChannels = source.retrievalChannels;
            joined.push_back(std::move(kept));
        }
        seen.insert(joined.back().id);
    }
    for (const auto& source : known) {
        if (seen.contains(source.id)) continue;
        auto invalidated = source;
        invalidated.isValid = false;
        joined.push_back(std::move(invalidated));
    }

    // One entry per id, the later one replacing the earlier in place.
    std::vector<KnowledgeSourceReference> result;
    std::map<Uuid, std::size_t> positions;
    for (auto& source : joined) {
        const auto [position, inserted] = positions.try_emplace(source.id, result.size());
        if (inserted) {
            result.push_back(std::move(source));
        } else {
            result[position->second] = std::move(source);
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const KnowledgeSourceReference& left, const KnowledgeSourceReference& right) {
                         return left.updatedAt > right.updatedAt;
                     });
    return result;
}

}  // namespace tolvarine
