/*
 * Puts identifier and text lists into a fixed order or length, so that equal content yields equal
 * lists and joined strings.
 */
#include "PlanningLists.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine::planning_detail {

std::vector<Uuid> uniqueSorted(std::vector<Uuid> ids) {
    std::ranges::sort(ids);
    // std::unique removes only neighbouring repeats, so the sort must come first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<std::string> cutEach(std::vector<std::string> items, std::size_t limit) {
    for (auto& item : items) item = graphemePrefix(item, limit);
    return items;
}

std::string sortedIDText(const std::vector<Uuid>& ids, std::string_view separator) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const auto& id : ids) texts.push_back(id.text());
    std::ranges::sort(texts);
    return join(texts, separator);
}

std::string sortedText(const std::vector<std::string>& texts, std::string_view separator) {
    std::vector<std::pair<std::string, const std::string*>> keyed;
    keyed.reserve(texts.size());
    // ASCII text is already in composed form and skips normalisation. The pointer keeps the
    // original spelling, which is what gets joined.
    for (const auto& text : texts) keyed.emplace_back(isAscii(text) ? text : normalizedNFC(text), &text);
    // Stable, so texts that differ only in composition have equal keys and keep their given order.
    std::ranges::stable_sort(keyed, {}, [](const auto& entry) -> const std::string& { return entry.first; });
    std::string joined;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0) joined += separator;
        joined += *keyed[i].second;
    }
    return joined;
}

}  // namespace tolvarine::planning_detail
