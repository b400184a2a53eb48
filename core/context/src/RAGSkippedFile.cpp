/*
 * Records which files retrieval skipped and why, and turns raw path bytes, which need not be valid
 * UTF-8, into text that can be shown.
 */
#include "context/RAGSkippedFile.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// The length of the valid UTF-8 character at the start of `rest`, or 0 when its first byte begins none.
std::size_t characterLength(std::string_view rest) {
    // `rest` must not be empty, since front() would then be undefined; the loop in shownPath
    // ensures this.
    const auto lead = static_cast<unsigned char>(rest.front());
    // Only a guess from the first byte: a stray continuation byte such as 0x80 counts as 2 here
    // and is turned down by the validity check below.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > rest.size()) return 0;
    return isValidUtf8(rest.substr(0, length)) ? length : 0;
}

}  // namespace

std::string_view RAGSkippedFile::reasonText(RAGSkipReason reason) {
    switch (reason) {
        case RAGSkipReason::tooLarge:
            return "too large";
        case RAGSkipReason::unreadable:
            return "unreadable";
        case RAGSkipReason::notUTF8Text:
            return "not UTF-8 text";
        case RAGSkipReason::secretText:
            return "secret-shaped text inside";
        case RAGSkipReason::nameNotUTF8:
            return "name not UTF-8";
        case RAGSkipReason::tooDeep:
            return "folder too deep";
    }
    // Reached only by a value outside the listed reasons, such as one cast from an integer.
    return "unreadable";
}

std::string RAGSkippedFile::shownPath(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(bytes.size());
    // Each pass removes at least one byte, so the loop ends even on wholly invalid input.
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        const auto length = characterLength(bytes);
        // U+0080 to U+009F, the second set of controls, are 0xC2 and a byte below 0xA0.
        const bool control =
            byte < 0x20 || byte == 0x7F || (length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0);
        if (length == 0 || control) {
            // An invalid byte is escaped alone, and reading resumes at the very next byte. A
            // two-byte control is escaped whole: 0xC2 0x85 becomes "\xC2\x85".
            for (const char escaped : bytes.substr(0, std::max<std::size_t>(length, 1))) {
                // Plain char may be signed, and a negative value would index outside `hex`.
                const auto value = static_cast<unsigned char>(escaped);
                shown += "\\x";
                shown.push_back(hex[value >> 4]);
                shown.push_back(hex[value & 0xF]);
            }
            bytes.remove_prefix(std::max<std::size_t>(length, 1));
            continue;
        }
        shown.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return shown;
}

void to_json(Json& out, const RAGSkippedFile& file) {
    out = Json::object();
    out["relativePath"] = file.relativePath;
    out["reason"] = json::encode(file.reason);
}

void from_json(const Json& in, RAGSkippedFile& file) {
    file.relativePath = json::required<std::string>(in, "relativePath");
    file.reason = json::required<RAGSkipReason>(in, "reason");
}

}  // namespace tolvarine
