// Where a retrieved piece of evidence lies in the project: relative path, 1-based inclusive lines and
// the indexed content's fingerprint.
#pragma once

#include "foundation/Json.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct RAGSourceLocation {
    std::string relativePath;
    std::int64_t startLine = 1;
    std::int64_t endLine = 1;
    std::string contentFingerprint;

    /// Clamps the lines: the start to at least 1, the end to at least the start.
    static RAGSourceLocation make(std::string relativePath, std::int64_t startLine, std::int64_t endLine,
                                  std::string contentFingerprint);

    friend bool operator==(const RAGSourceLocation&, const RAGSourceLocation&) = default;
};

void to_json(Json& out, const RAGSourceLocation& location);
/// Every key is required; stored lines are kept as they are.
void from_json(const Json& in, RAGSourceLocation& location);

}  // namespace tolvarine
