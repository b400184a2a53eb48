// One line of a file's patch preview, typed and numbered on the old and the new side.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "review/DiffPatchLineKind.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct DiffPatchLine {
    /// Fresh on every parse.
    Uuid id{};
    DiffPatchLineKind kind = DiffPatchLineKind::metadata;
    /// One-based line in the last commit; absent for additions and metadata.
    std::optional<std::int64_t> oldLine;
    /// One-based line in the working tree; absent for removals and metadata.
    std::optional<std::int64_t> newLine;
    /// The line as git printed it after redaction, its leading "+", "-" or space included.
    std::string text;

    friend bool operator==(const DiffPatchLine&, const DiffPatchLine&) = default;
};

void to_json(Json& out, const DiffPatchLine& line);
/// `oldLine` and `newLine` may be missing; every other key is required.
void from_json(const Json& in, DiffPatchLine& line);

}  // namespace tolvarine
