// The patch preview of one changed file: its numbered lines, whether they were cut, and a message for
// every outcome that is not a complete preview.
#pragma once

#include "foundation/Json.hpp"
#include "review/DiffPatchLine.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct DiffFilePatch {
    /// The requested project-relative path, trimmed.
    std::string file;
    /// In output order, at most the caller's cap.
    std::vector<DiffPatchLine> lines;
    bool truncated = false;
    /// Empty for a complete preview; otherwise what the user is told.
    std::string message;

    friend bool operator==(const DiffFilePatch&, const DiffFilePatch&) = default;
};

void to_json(Json& out, const DiffFilePatch& patch);
/// Every key is required.
void from_json(const Json& in, DiffFilePatch& patch);

}  // namespace tolvarine
