// A span of bytes inside the text of one app-server turn input.
#pragma once

#include "foundation/Json.hpp"

#include <cstdint>

namespace tolvarine {

struct AppServerByteRange {
    /// Byte offsets into the input's text.
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const AppServerByteRange&, const AppServerByteRange&) = default;
};

void to_json(Json& out, const AppServerByteRange& range);
/// Requires "start" and "end" as integers.
void from_json(const Json& in, AppServerByteRange& range);

}  // namespace tolvarine
