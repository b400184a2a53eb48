// Where a term of a chunk matters most. Stored and written as the case name; held as an enumeration
// because the index carries one per posting.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RAGPostingField {
    /// The term is the chunk's declared symbol.
    definition,
    /// The chunk belongs to a test file.
    test,
    /// The term is one of the file path's terms.
    path,
    content,
};

TOLVARINE_ENUM_NAMES(RAGPostingField, "definition", "test", "path", "content");

}  // namespace tolvarine
