#include "retrieval/RAGEvaluator.hpp"

#include "foundation/Paths.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tolvarine {
namespace {

// Every spelling that counts as a marker, with the index of the marker it reports.
constexpr std::pair<std::string_view, std::size_t> markerSpellings[] = {
    {"originalprompt", 0},
    {"assembledprompt", 1},
    {RAGEvaluator::canary, 2},
    {"-----begin private key-----", 3},
    {"-----begin rsa private key-----", 3},
    {"-----begin dsa private key-----", 3},
    {"-----begin ec private key-----", 3},
    {"-----begin openssh private key-----", 3},
    {"-----begin encrypted private key-----", 3},
};

constexpr std::size_t blockBytes = 1 << 16;

// The markers are ASCII, and in UTF-8 decoded with replacement an ASCII byte always stands for itself,
// so lower-casing the bytes finds exactly what lower-casing the decoded text finds. The one other
// character whose lower case is ASCII is the Kelvin sign (U+212A, "K"), which becomes "k"; İ becomes
// "i" and a combining dot, which no marker can contain.
void appendLowercased(std::string_view bytes, std::string& out) {
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const char byte = bytes[index];
        if (byte >= 'A' && byte <= 'Z') {
            out += static_cast<char>(byte - 'A' + 'a');
        } else if (byte == '\xE2' && bytes.substr(index, 3) == "\xE2\x84\xAA") {
            out += 'k';
            index += 2;
        } else {
            out += byte;
        }
    }
}

// How many raw bytes a match can span: a marker's length, plus two for each "k" written as a Kelvin
// sign.
constexpr std::size_t longestMatchBytes() {
    std::size_t longest = 0;
    for (const auto& [spelling, marker] : markerSpellings) {
        longest = std::max(longest, spelling.size() + 2 * static_cast<std::size_t>(std::ranges::count(spelling, 'k')));
    }
    return longest;
}

}  // namespace

std::vector<std::string> RAGEvaluator::privacyAudit(const std::optional<std::string>& databasePath) {
    if (!databasePath) return {};
    std::array<bool, forbiddenMarkers.size()> found{};
    // The last bytes of each block are scanned again with the next one, so that a marker split between
    // two reads is whole in one scan.
    constexpr std::size_t overlap = longestMatchBytes() - 1;
    std::string window;
    std::string lowered;
    try {
        readRegularFileInBlocks(*databasePath, blockBytes, [&](std::string_view block) {
            window.append(block);
            lowered.clear();
            appendLowercased(window, lowered);
            for (const auto& [spelling, marker] : markerSpellings) {
                if (!found[marker] && lowered.find(spelling) != std::string::npos) found[marker] = true;
            }
            if (window.size() > overlap) window.erase(0, window.size() - overlap);
        });
    } catch (const std::system_error& error) {
        const auto code = error.code();
        // Nothing at the path is no finding; anything there that cannot be read is an error.
        if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) return {};
        throw;
    }
    std::vector<std::string> findings;
    for (std::size_t marker = 0; marker < forbiddenMarkers.size(); ++marker) {
        if (found[marker]) findings.push_back(std::string(violationPrefix) + std::string(forbiddenMarkers[marker]));
    }
    return findings;
}

}  // namespace tolvarine
