// How the orchestration services read a command's output: the streams that hold more than white space,
// untrimmed, standard output first, joined by one line feed.
#pragma once

#include "foundation/ProcessResult.hpp"
#include "foundation/Text.hpp"

#include <string>
#include <vector>

namespace tolvarine::orchestration_detail {

inline std::string joinedOutputStreams(const ProcessResult& result) {
    std::vector<std::string> kept;
    for (const auto* stream : {&result.stdout, &result.stderr}) {
        if (!trimmed(*stream).empty()) kept.push_back(*stream);
    }
    return join(kept, "\n");
}

}  // namespace tolvarine::orchestration_detail
