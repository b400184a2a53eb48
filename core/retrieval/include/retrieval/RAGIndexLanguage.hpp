// The languages the project index understands; a file's language decides how it is cut into chunks
// and which import statements are read from it.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RAGIndexLanguage {
    swift,
    javascript,
    typescript,
    tsx,
    mjs,
    python,
    markdown,
    json,
    yaml,
    toml,
    shell,
    html,
    css,
    text,
};

TOLVARINE_ENUM_NAMES(RAGIndexLanguage, "swift", "javascript", "typescript", "tsx", "mjs", "python", "markdown", "json",
                     "yaml", "toml", "shell", "html", "css", "text");

}  // namespace tolvarine
