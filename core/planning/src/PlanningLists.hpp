// The list rules the planning records share: identifier lists kept unique and ascending, text items cut
// to a number of characters, and the sorted, joined forms that fingerprint lines are made of.
#pragma once

#include "foundation/Uuid.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::planning_detail {

/// Without repeats, ascending by the upper-case text form (which is the identifiers' byte order).
std::vector<Uuid> uniqueSorted(std::vector<Uuid> ids);

/// Each item cut to its first `limit` user-perceived characters; order, blanks and repeats kept.
std::vector<std::string> cutEach(std::vector<std::string> items, std::size_t limit);

/// The text forms of the identifiers, sorted, joined with `separator`.
std::string sortedIDText(const std::vector<Uuid>& ids, std::string_view separator);

/// The texts sorted by Unicode text order (byte order of the canonically composed form, repeats kept),
/// joined with `separator`.
std::string sortedText(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace tolvarine::planning_detail
