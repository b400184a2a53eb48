// The error of a save batch in which some records failed while the others were saved.
#pragma once

#include "store/SaveBatchFailure.hpp"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace tolvarine {

/// Thrown after the batch committed: every record not named here is saved. The description reads
/// "2 of 5 saves of the batch failed: saveContextPack <id>: <message>; saveExecutionRun <id>: <message>".
class SaveBatchError : public std::runtime_error {
public:
    SaveBatchError(std::vector<SaveBatchFailure> failures, std::size_t saveCount);

    /// In the order the saves were made.
    const std::vector<SaveBatchFailure>& failures() const { return m_failures; }
    /// How many saves the batch made, the failed ones included.
    std::size_t saveCount() const { return m_saveCount; }

private:
    std::vector<SaveBatchFailure> m_failures;
    std::size_t m_saveCount;
};

}  // namespace tolvarine
