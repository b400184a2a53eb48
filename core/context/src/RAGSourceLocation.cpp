/*
 * Describes a range of lines in a file and moves it to and from JSON. make ensures that startLine
 * is at least 1 and endLine not before it; decoding keeps the stored numbers.
 */
#include "context/RAGSourceLocation.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

RAGSourceLocation RAGSourceLocation::make(std::string relativePath, std::int64_t startLine, std::int64_t endLine,
                                          std::string contentFingerprint) {
    RAGSourceLocation location;
    location.relativePath = std::move(relativePath);
    location.startLine = std::max<std::int64_t>(startLine, 1);
    // Compared with the startLine already raised above, so the order matters: 0 and -3 become 1
    // and 1, while 10 and 4 become 10 and 10.
    location.endLine = std::max(endLine, location.startLine);
    location.contentFingerprint = std::move(contentFingerprint);
    return location;
}

void to_json(Json& out, const RAGSourceLocation& location) {
    out = Json::object();
    out["relativePath"] = location.relativePath;
    out["startLine"] = location.startLine;
    out["endLine"] = location.endLine;
    out["contentFingerprint"] = location.contentFingerprint;
}

void from_json(const Json& in, RAGSourceLocation& location) {
    location.relativePath = json::required<std::string>(in, "relativePath");
    location.startLine = json::required<std::int64_t>(in, "startLine");
    location.endLine = json::required<std::int64_t>(in, "endLine");
    location.contentFingerprint = json::required<std::string>(in, "contentFingerprint");
}

}  // namespace tolvarine
