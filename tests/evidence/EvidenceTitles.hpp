// The titles of evidence items in order, which most source tests compare against.
#pragma once

#include "context/ContextEvidence.hpp"

#include <string>
#include <vector>

namespace tolvarine::test {

inline std::vector<std::string> titles(const std::vector<ContextEvidence>& items) {
    std::vector<std::string> found;
    for (const auto& item : items) found.push_back(item.title);
    return found;
}

}  // namespace tolvarine::test
