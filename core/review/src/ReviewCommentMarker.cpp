/*
 * Writes, finds and strips the marker that carries a local comment's id and a fingerprint inside a
 * comment body. `find` accepts only a strict layout of fixed lengths, while `removedFrom` is
 * looser and cuts everything from `start` to the next "-->".
 */
#include "review/ReviewCommentMarker.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

bool allOf(std::string_view text, bool (*accept)(char)) {
    return std::all_of(text.begin(), text.end(), accept);
}

}  // namespace

// The fingerprint is inserted unchecked; `find` will read it back only if it is 64 lowercase
// hexadecimal digits.
std::string ReviewCommentMarker::line(const Uuid& localCommentID, std::string_view fingerprint) {
    return std::string(start) + localCommentID.text() + ":" + std::string(fingerprint) + std::string(end);
}

std::optional<std::pair<Uuid, std::string>> ReviewCommentMarker::find(std::string_view body) {
    for (auto at = body.find(start); at != std::string_view::npos; at = body.find(start, at + 1)) {
        const auto rest = body.substr(at + start.size());
        // Too little text is left for a whole marker, and a later start would leave even less, so
        // the search ends.
        if (rest.size() < 36 + 1 + 64 + end.size()) break;
        const auto id = rest.substr(0, 36);
        const auto fingerprint = rest.substr(37, 64);
        // Counted from the end of `start`, the id fills 0 to 35, the colon is at 36, the
        // fingerprint fills 37 to 100 and `end` begins at 101. A candidate that does not fit is
        // passed over for the next start.
        if (!allOf(id, [](char c) { return c == '-' || hexDigitValue(c) >= 0; }) || rest[36] != ':' ||
            !allOf(fingerprint, [](char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f'); }) ||
            !rest.substr(101).starts_with(end)) {
            continue;
        }
        const auto parsed = Uuid::parse(id);
        if (!parsed) return std::nullopt;
        return std::make_pair(*parsed, std::string(fingerprint));
    }
    return std::nullopt;
}

std::string ReviewCommentMarker::removedFrom(std::string_view body) {
    constexpr std::string_view close = "-->";
    std::string shown;
    shown.reserve(body.size());
    while (!body.empty()) {
        const auto at = body.find(start);
        shown.append(body.substr(0, at));
        if (at == std::string_view::npos) break;
        const auto closed = body.find(close, at + start.size());
        // Without a closing "-->" the rest of the body is dropped.
        body = closed == std::string_view::npos ? std::string_view() : body.substr(closed + close.size());
    }
    // The empty line before a marker at the end, and any other blank space left there.
    const auto last = shown.find_last_not_of(" \t\r\n");
    // When only blank space is left, erasing from 0 empties the text.
    shown.erase(last == std::string::npos ? 0 : last + 1);
    return shown;
}

}  // namespace tolvarine
