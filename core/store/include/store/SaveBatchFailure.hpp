// One record that a save batch could not save: which save, which record, and why.
#pragma once

#include "foundation/Uuid.hpp"

#include <exception>
#include <string>

namespace tolvarine {

struct SaveBatchFailure {
    /// The typed save that failed, by its name on the store ("saveContextPack").
    std::string operation;
    /// The identifier the record is stored under.
    Uuid recordID;
    /// The error's message, as a separate save would have thrown it.
    std::string message;
    /// The error itself, for callers that tell its kinds apart.
    std::exception_ptr error;

    friend bool operator==(const SaveBatchFailure&, const SaveBatchFailure&) = default;
};

}  // namespace tolvarine
