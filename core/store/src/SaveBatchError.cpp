// The description of a save batch's error, naming each failed record.
#include "store/SaveBatchError.hpp"

#include <string>

namespace tolvarine {

namespace {

// Builds the error's whole text at construction; two failures in five saves begin "2 of 5 saves of
// the batch failed: ", followed by each operation, id and message.
std::string description(const std::vector<SaveBatchFailure>& failures, std::size_t saveCount) {
    std::string text =
        std::to_string(failures.size()) + " of " + std::to_string(saveCount) + " saves of the batch failed: ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) text += "; ";
        text += failures[i].operation + " " + failures[i].recordID.text() + ": " + failures[i].message;
    }
    return text;
}

}  // namespace

// The base is initialized first, so the text is built before the failures are moved.
SaveBatchError::SaveBatchError(std::vector<SaveBatchFailure> failures, std::size_t saveCount)
    : std::runtime_error(description(failures, saveCount)), m_failures(std::move(failures)), m_saveCount(saveCount) {}

}  // namespace tolvarine
