// A command's output or evidence as it reads when the program ended within the grace after the signal that
// stopped it. A program slow to end (as on a loaded machine) is killed after the grace, and the runner then
// marks each stream it stopped reading; the tests compare what the program said, not how fast it died.
#pragma once

#include "foundation/ProcessResult.hpp"

#include <string>

namespace tolvarine::test {

/// The text without the runner's "[output drain forced closed]" markers and the line breaks they stood
/// between (a run of breaks left by them kept as a blank line, or as one break at the end); a text
/// without markers is returned as it is.
inline std::string withoutKillMarkers(std::string text) {
    const auto marker = std::string(ProcessResult::forcedClosedMarker.substr(1));
    if (text.find(marker) == std::string::npos) return text;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) text.erase(at, marker.size());
    std::string kept;
    int breaks = 0;
    for (const char character : text) {
        breaks = character == '\n' ? breaks + 1 : 0;
        if (breaks <= 2 && !(character == '\n' && kept.empty())) kept += character;
    }
    while (kept.ends_with("\n\n")) kept.pop_back();
    return kept;
}

}  // namespace tolvarine::test
