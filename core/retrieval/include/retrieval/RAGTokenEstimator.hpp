// The one token estimate of retrieval and budgeting: model-independent and aware of Chinese text.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvarine {

struct RAGTokenEstimator {
    RAGTokenEstimator() = delete;

    /// ceil((han + max(ceil(bytes / 4), words)) x 1.15), at least 1: a Han scalar counts as one token;
    /// everything else as four UTF-8 bytes or one word (a run of letters, marks, numbers of any script
    /// or "_"), whichever gives more. Linear in the text, never fails; the empty text gives 1.
    static std::int64_t estimate(std::string_view text);
};

}  // namespace tolvarine
