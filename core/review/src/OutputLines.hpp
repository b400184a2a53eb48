// Splits a program's output into lines at every newline character, as the readers of git's output do.
#pragma once

#include <string_view>
#include <vector>

namespace tolvarine::review_detail {

/// The non-empty pieces between newline characters: line feed, vertical tab, form feed, carriage return
/// (a carriage return and line feed count once), next line U+0085, line and paragraph separators U+2028
/// and U+2029. The pieces are not trimmed.
inline std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    const auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = next;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x0A && byte <= 0x0D) {
            cut(at, at + 1);
            ++at;
        } else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
            cut(at, at + 2);
            at += 2;
        } else if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
            cut(at, at + 3);
            at += 3;
        } else {
            ++at;
        }
    }
    cut(text.size(), text.size());
    return lines;
}

}  // namespace tolvarine::review_detail
