// One entry of the project that the index build met and did not index, with why: what the context
// panel lists under its "skipped" count.
#pragma once

#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"

#include <string>
#include <string_view>

namespace tolvarine {

enum class RAGSkipReason { tooLarge, unreadable, notUTF8Text, secretText, nameNotUTF8, tooDeep };

TOLVARINE_ENUM_NAMES(RAGSkipReason, "tooLarge", "unreadable", "notUTF8Text", "secretText", "nameNotUTF8", "tooDeep");

struct RAGSkippedFile {
    /// The project-relative path as shown: valid UTF-8 whatever the name's bytes (see `shownPath`), redacted.
    std::string relativePath;
    RAGSkipReason reason = RAGSkipReason::unreadable;

    /// The reason as the panel words it: "too large", "unreadable", "not UTF-8 text", "secret-shaped text
    /// inside", "name not UTF-8", "folder too deep".
    static std::string_view reasonText(RAGSkipReason reason);

    /// A path's bytes as text that can be stored and shown: every byte that is not part of a valid UTF-8
    /// character, and every control character, written as "\xHH" (upper-case hex); the rest as it is.
    static std::string shownPath(std::string_view bytes);

    friend bool operator==(const RAGSkippedFile&, const RAGSkippedFile&) = default;
};

void to_json(Json& out, const RAGSkippedFile& file);
/// Both keys are required; an unknown reason fails.
void from_json(const Json& in, RAGSkippedFile& file);

}  // namespace tolvarine
