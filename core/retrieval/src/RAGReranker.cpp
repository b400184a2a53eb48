/*
 * Picks a short list of evidence that fits a token budget, weighing each item's score against its
 * similarity to what is already picked. rank drops blocked and oversized candidates, sorts the
 * rest by score and then picks greedily, one item at a time. Each pick updates the counts of
 * tokens, paths, channels and groups that decide what may come next, with shares that depend on
 * the task type. Selection holds the items of the call, the picks and the term sets, which are
 * built only when a comparison needs them. A last pass limits the chunks that have a structural
 * distance of 1 or more.
 */
#include "retrieval/RAGReranker.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGTextSearch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace tolvarine {

namespace {

bool hasChannel(const ContextEvidence& evidence, RAGRetrievalChannel channel) {
    const auto& channels = evidence.retrievalChannels;
    return std::find(channels.begin(), channels.end(), channel) != channels.end();
}

// "a ranks above b" for scores: a value that is not a number ranks below every other value, so that the
// orderings stay total.
bool ranksAbove(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

// A score breakdown wins when there is one. Otherwise the score falls with the trust tier's rank
// and with staleness: rank 2 and stale gives 0.7 x 0.7 = 0.49. From rank 7 on the result is 0, not
// negative.
double score(const ContextEvidence& evidence) {
    if (evidence.scoreBreakdown) return evidence.scoreBreakdown->total;
    const double freshness = evidence.stale ? 0.7 : 1.0;
    return freshness * std::max(0.0, 1.0 - 0.15 * static_cast<double>(rank(evidence.source.trustTier)));
}

// Falls back to the title, so items without a path that share a title also share the limit per
// path. The reference points into the evidence or its source, which must outlive any view made of
// it.
const std::string& pathKey(const ContextEvidence& evidence) {
    if (evidence.sourceLocation) return evidence.sourceLocation->relativePath;
    if (evidence.source.path) return *evidence.source.path;
    return evidence.title;
}

// The text after the last "." of the last path component; empty without one.
std::string pathExtension(std::string_view path) {
    // Only the last component is searched, so a dot in a folder name does not count: v1.2/readme
    // has no extension.
    const std::string name = lastPathComponent(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// A sum that overflows counts as not fitting, instead of wrapping to a small or negative number
// that would pass.
bool fitsBudget(std::int64_t used, std::int64_t estimate, std::int64_t budget) {
    std::int64_t sum = 0;
    return !__builtin_add_overflow(used, estimate, &sum) && sum <= budget;
}

// One candidate of a ranking, with what the selection tests read of it.
struct Item {
    // Points into the candidates given to rank; the item does not own the evidence.
    const ContextEvidence* evidence = nullptr;
    double score = 0;
    bool preferred = false;
    bool governance = false;
    bool history = false;
    // The excerpt's distinct terms as sorted ids of the call's vocabulary, made when first compared.
    std::optional<std::vector<std::uint32_t>> terms;
    // The same as a set of bits by id, made for a selected item when first compared against.
    std::vector<std::uint64_t> termBits;
    // The largest similarity to the first `comparedCount` selected items.
    double maximumSimilarity = 0;
    // Selected items are never removed, so similarities already covered by the maximum need no
    // second look.
    std::size_t comparedCount = 0;
};

// The working state of one rank call. Items are named by their index in m_items, which keeps its
// size and order from construction on, so indices and references into it stay valid while the lazy
// fields are filled in.
class Selection {
public:
    // A lambda of 1 ranks by score alone, 0 by dissimilarity to the picks alone.
    Selection(std::vector<Item> items, double lambda) : m_items(std::move(items)), m_lambda(lambda) {}

    std::vector<Item>& items() { return m_items; }
    const std::vector<std::size_t>& selected() const { return m_selected; }
    void select(std::size_t item) { m_selected.push_back(item); }

    // The MMR value of an item against the selection so far.
    double marginalRelevance(std::size_t index) {
        auto& item = m_items[index];
        // An item may have been passed over for several rounds, so this catches up with every pick
        // made since its last turn. Each pair is compared at most once.
        for (; item.comparedCount < m_selected.size(); ++item.comparedCount) {
            item.maximumSimilarity =
                std::max(item.maximumSimilarity, similarity(index, m_selected[item.comparedCount]));
        }
        // With lambda 0.7, score 0.8 and a largest similarity of 0.5, the value is 0.56 - 0.15 =
        // 0.41.
        return m_lambda * item.score - (1 - m_lambda) * item.maximumSimilarity;
    }

    // The bound no MMR value of the item can exceed: similarities are never negative.
    double marginalRelevanceBound(std::size_t index) const { return m_lambda * m_items[index].score; }

private:
    // Two excerpts of the same file are compared by their lines, others by the terms they share.
    // Both measures are a shared part divided by the whole.
    double similarity(std::size_t a, std::size_t b) {
        const auto& first = *m_items[a].evidence;
        const auto& second = *m_items[b].evidence;
        if (first.sourceLocation && second.sourceLocation &&
            first.sourceLocation->relativePath == second.sourceLocation->relativePath) {
            // Wide enough that no line numbers can overflow.
            const __int128 start1 = first.sourceLocation->startLine;
            const __int128 end1 = first.sourceLocation->endLine;
            const __int128 start2 = second.sourceLocation->startLine;
            const __int128 end2 = second.sourceLocation->endLine;
            const __int128 overlap = std::max<__int128>(0, std::min(end1, end2) - std::max(start1, start2) + 1);
            const __int128 span = std::max(end1, end2) - std::min(start1, start2) + 1;
            // Ranges whose end lies before their start can make the span zero or negative; such a
            // pair falls through to the terms.
            if (span >= 1) return static_cast<double>(overlap) / static_cast<double>(span);
        }
        const auto& termsA = terms(a);
        const auto& termsB = terms(b);
        const auto& bitsB = termBits(b);
        std::size_t shared = 0;
        // An id past the last word of bitsB is larger than any id of b, so it cannot be shared.
        // The order of the two arguments matters for speed only.
        for (const auto id : termsA) {
            const std::size_t word = id / 64;
            if (word < bitsB.size()) shared += (bitsB[word] >> (id % 64)) & 1;
        }
        // Sets of 4 and 6 terms that share 2 have 8 distinct terms together, so the similarity is
        // 0.25. Two excerpts without terms count as unlike, which also avoids dividing by zero.
        const std::size_t total = termsA.size() + termsB.size() - shared;
        return total == 0 ? 0 : static_cast<double>(shared) / static_cast<double>(total);
    }

    const std::vector<std::uint32_t>& terms(std::size_t index) {
        auto& item = m_items[index];
        if (!item.terms) {
            std::vector<std::uint32_t> ids;
            // The vocabulary holds views of the lower-cased excerpts, which live as long as the selection.
            const auto& text = m_texts.emplace_back(lowercased(item.evidence->excerpt));
            RAGTextSearch::forEachTermOfLowerCased(text, [&](std::string_view term) {
                // A new term gets the vocabulary's current size as its id, so ids run from 0
                // without gaps; a known term keeps the id it has.
                ids.push_back(
                    m_vocabulary.try_emplace(term, static_cast<std::uint32_t>(m_vocabulary.size())).first->second);
            });
            // Repeated words must count once, or the set sizes in similarity would be wrong.
            // termBits also relies on the largest id being last.
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            item.terms = std::move(ids);
        }
        return *item.terms;
    }

    // Each item is compared against every one selected before it, so a selected item's terms are looked
    // up by bit rather than merged.
    const std::vector<std::uint64_t>& termBits(std::size_t index) {
        auto& bits = m_items[index].termBits;
        const auto& ids = terms(index);
        // Empty bits mean "not made yet". An item without terms keeps them empty, which is already
        // its right answer.
        if (bits.empty() && !ids.empty()) {
            // Sized by this item's largest id, not by the vocabulary: a largest id of 130 needs 3
            // words and sets bit 2 of the last one.
            bits.resize(ids.back() / 64 + 1);
            for (const auto id : ids) bits[id / 64] |= std::uint64_t{1} << (id % 64);
        }
        return bits;
    }

    std::vector<Item> m_items;
    double m_lambda;
    std::vector<std::size_t> m_selected;
    // Must be a deque: adding at its end leaves the existing strings in place. A vector could move
    // them, and the views in m_vocabulary would dangle.
    std::deque<std::string> m_texts;
    std::unordered_map<std::string_view, std::uint32_t> m_vocabulary;
};

}  // namespace

RAGReranker RAGReranker::make(double lambda) {
    // std::clamp would let a value that is not a number through, so it is replaced before that.
    if (std::isnan(lambda)) return RAGReranker{0};
    return RAGReranker{std::clamp(lambda, 0.0, 1.0)};
}

// The first share is rounded up and the floored ones down: an implementation task with 10 items
// gets 6, 2 and 1. For a release the second share is the whole count, so it sets no real limit.
RAGReranker::Quota RAGReranker::quota(TaskType taskType, std::int64_t desired) {
    const auto d = static_cast<double>(desired);
    const auto ceiling = [](double value) { return static_cast<std::int64_t>(std::ceil(value)); };
    const auto floor = [](double value) { return static_cast<std::int64_t>(std::floor(value)); };
    switch (taskType) {
        case TaskType::implementation:
        case TaskType::review:
            return {ceiling(0.6 * d), floor(0.25 * d), floor(0.15 * d)};
        case TaskType::release:
            return {ceiling(0.7 * d), desired, floor(0.1 * d)};
        case TaskType::question:
        case TaskType::planning:
        case TaskType::documentation:
            break;
    }
    return {ceiling(0.25 * d), floor(0.5 * d), floor(0.2 * d)};
}

// Unlike pathKey this never returns the title, so a title cannot be mistaken for a path when
// evidence is classified. Without a path the result is empty.
std::string RAGReranker::evidencePath(const ContextEvidence& evidence) {
    if (evidence.sourceLocation) return evidence.sourceLocation->relativePath;
    return evidence.source.path.value_or(std::string());
}

bool RAGReranker::isCodeTestOrDiff(const ContextEvidence& evidence) {
    if (hasChannel(evidence, RAGRetrievalChannel::gitDiffHunk)) return true;
    if (hasChannel(evidence, RAGRetrievalChannel::testMapping)) return true;
    const std::string path = lowercased(evidencePath(evidence));
    // These folders count only at the start of the path: app/sources/x.txt does not qualify by its
    // folder. The path is lower-cased first, so Sources/ does.
    if (path.starts_with("sources/") || path.starts_with("tests/")) return true;
    static constexpr std::array<std::string_view, 6> codeExtensions{"swift", "js", "ts", "tsx", "mjs", "py"};
    const auto extension = pathExtension(path);
    return std::find(codeExtensions.begin(), codeExtensions.end(), extension) != codeExtensions.end();
}

bool RAGReranker::isReleaseEvidence(const ContextEvidence& evidence) {
    if (hasChannel(evidence, RAGRetrievalChannel::gitDiffHunk)) return true;
    const std::string path = lowercased(evidencePath(evidence));
    for (std::string_view part : {"release", "deploy", "config", "wrangler", "changelog", "project-metadata"}) {
        // The part may stand anywhere in the path, even inside a longer word:
        // docs/configuration.md counts through "config".
        if (contains(path, part)) return true;
    }
    return path.starts_with("scripts/");
}

bool RAGReranker::isHistoryEvidence(const ContextEvidence& evidence) {
    return hasChannel(evidence, RAGRetrievalChannel::localMemory) ||
           hasChannel(evidence, RAGRetrievalChannel::historicalDecision);
}

// Returns copies in the order they were picked, which need not be score order. There may be fewer
// than maximumItems, or none, when the limits leave nothing acceptable.
std::vector<ContextEvidence> RAGReranker::rank(const std::vector<ContextEvidence>& candidates, TaskType taskType,
                                               std::int64_t tokenBudget, std::int64_t maximumItems) const {
    const bool release = taskType == TaskType::release;
    std::vector<Item> items;
    for (const auto& candidate : candidates) {
        // A candidate larger than the whole budget could not fit even alone, so it is left out
        // before any comparison.
        if (candidate.redactionStatus == RedactionStatus::blocked || candidate.tokenEstimate > tokenBudget) continue;
        Item item;
        item.evidence = &candidate;
        item.score = score(candidate);
        item.preferred = release ? isReleaseEvidence(candidate) : isCodeTestOrDiff(candidate);
        item.governance = hasChannel(candidate, RAGRetrievalChannel::governance);
        item.history = isHistoryEvidence(candidate);
        items.push_back(std::move(item));
    }
    // The early stop in bestAcceptable depends on this order. Equal scores keep the order of the
    // input.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return ranksAbove(a.score, b.score); });

    // A request for zero or fewer items is treated as a request for one.
    const std::int64_t n = std::clamp<std::int64_t>(maximumItems, 1, maximumItemsLimit);
    // One leading channel may supply 40 percent of the list, rounded up: 4 of 8 items.
    const auto perChannelCap =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(0.4 * static_cast<double>(n))));
    const Quota shares = quota(taskType, n);

    Selection selection(std::move(items), lambda);
    auto& all = selection.items();
    // Indices into `all`, best score first; selected items leave it.
    std::vector<std::size_t> remaining(all.size());
    for (std::size_t index = 0; index < remaining.size(); ++index) remaining[index] = index;

    std::int64_t usedTokens = 0;
    // The keys are views into the evidence of `candidates`, which outlives this map.
    std::unordered_map<std::string_view, std::int64_t> pathCounts;
    std::array<std::int64_t, EnumTraits<RAGRetrievalChannel>::names.size()> channelCounts{};
    bool anyChannelCounted = false;
    std::int64_t preferredCount = 0;
    std::int64_t governanceCount = 0;
    std::int64_t historyCount = 0;

    // Reads the running counts by reference, so its answer for the same item can change after each
    // pick.
    const auto acceptable = [&](const Item& item) {
        const auto& evidence = *item.evidence;
        const auto counted = pathCounts.find(pathKey(evidence));
        // Lets a path supply three items; the fourth is refused.
        if (counted != pathCounts.end() && counted->second > 2) return false;
        if (!fitsBudget(usedTokens, evidence.tokenEstimate, tokenBudget)) return false;
        // The maximum can be 0 for a short list, and then no such item is picked at all.
        if (item.governance && governanceCount >= shares.maximumGovernance) return false;
        if (item.history && historyCount >= shares.maximumHistory) return false;
        if (evidence.retrievalChannels.empty() || !anyChannelCounted) return true;
        // Only an item's first channel is held against the cap, the same one that is counted after
        // a pick.
        return channelCounts[static_cast<std::size_t>(evidence.retrievalChannels.front())] < perChannelCap;
    };

    // The first acceptable item in MMR order (highest value first, equal values by id text ascending)
    // is the best acceptable one. The walk is in score order, and with lambda in 0...1 no item's MMR
    // value exceeds lambda x its score, so the walk stops at the first item whose bound is below the
    // best value found.
    const bool bounded = lambda >= 0 && lambda <= 1;
    // Returns a position in `remaining`, not an index into the items. Without an acceptable item
    // it returns nothing.
    const auto bestAcceptable = [&](bool preferredOnly) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        double bestValue = 0;
        for (std::size_t position = 0; position < remaining.size(); ++position) {
            const std::size_t index = remaining[position];
            const auto& item = all[index];
            if (preferredOnly && !item.preferred) continue;
            // Suppose the best value is 0.41 and lambda 0.7: an item scoring 0.5 is bounded by
            // 0.35, and so are all after it. An equal bound does not stop the walk, since a tie
            // may still be won by id.
            if (bounded && best && ranksAbove(bestValue, selection.marginalRelevanceBound(index))) break;
            // The limits are cheap to test, so they come before the similarity work.
            if (!acceptable(item)) continue;
            const double value = selection.marginalRelevance(index);
            if (!best || ranksAbove(value, bestValue) ||
                (!ranksAbove(bestValue, value) && item.evidence->id < all[remaining[*best]].evidence->id)) {
                best = position;
                bestValue = value;
            }
        }
        return best;
    };

    while (static_cast<std::int64_t>(selection.selected().size()) < n && !remaining.empty()) {
        // Until enough preferred items are picked, only they compete, as long as one remains.
        const bool preferredPool =
            preferredCount < shares.minimumPreferred &&
            std::any_of(remaining.begin(), remaining.end(), [&](std::size_t index) { return all[index].preferred; });
        auto chosen = bestAcceptable(preferredPool);
        // If the limits refuse every preferred item left, the others get their turn, so the
        // minimum is a goal and not a guarantee.
        if (!chosen && preferredPool) chosen = bestAcceptable(false);
        if (!chosen) break;

        // The index is read before the erase, which shifts the later positions. Erasing in place
        // also keeps `remaining` in score order.
        const std::size_t index = remaining[*chosen];
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(*chosen));
        selection.select(index);
        const auto& item = all[index];
        // This cannot overflow: acceptable has already checked the same sum against the budget.
        usedTokens += item.evidence->tokenEstimate;
        ++pathCounts[pathKey(*item.evidence)];
        if (!item.evidence->retrievalChannels.empty()) {
            ++channelCounts[static_cast<std::size_t>(item.evidence->retrievalChannels.front())];
            anyChannelCounted = true;
        }
        if (item.preferred) ++preferredCount;
        if (item.governance) ++governanceCount;
        if (item.history) ++historyCount;
    }

    // Expansion-only chunks share a quarter of the budget.
    const auto allowance = static_cast<std::int64_t>(static_cast<double>(tokenBudget) * 0.25);
    std::int64_t expansionTokens = 0;
    std::vector<ContextEvidence> kept;
    for (const std::size_t index : selection.selected()) {
        const auto& evidence = *all[index].evidence;
        // A missing distance or a distance of 0 does not draw on the allowance.
        if (evidence.structuralDistance && *evidence.structuralDistance >= 1) {
            // A chunk that does not fit is passed over, and a smaller one after it may still fit.
            // Nothing is picked in its place, so the list gets shorter.
            if (!fitsBudget(expansionTokens, evidence.tokenEstimate, allowance)) continue;
            expansionTokens += evidence.tokenEstimate;
        }
        kept.push_back(evidence);
    }
    return kept;
}

}  // namespace tolvarine
