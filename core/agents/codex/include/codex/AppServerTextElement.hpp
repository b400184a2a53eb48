// A marked stretch of a turn input's text, optionally standing for a placeholder.
#pragma once

#include "codex/AppServerByteRange.hpp"
#include "foundation/Json.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct AppServerTextElement {
    AppServerByteRange byteRange;
    std::optional<std::string> placeholder;

    friend bool operator==(const AppServerTextElement&, const AppServerTextElement&) = default;
};

/// "placeholder" only when present.
void to_json(Json& out, const AppServerTextElement& element);
/// Requires "byteRange"; a missing or null "placeholder" is absent.
void from_json(const Json& in, AppServerTextElement& element);

}  // namespace tolvarine
