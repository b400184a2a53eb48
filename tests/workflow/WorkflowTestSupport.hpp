// What the workflow tests share: whether node can run the scripts of scratch projects, the shared
// recording runner, and a command's evidence read without the runner's kill markers.
#pragma once

#include "RecordingProcessRunner.hpp"
#include "foundation/ProcessResult.hpp"
#include "foundation/ProcessRunner.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace tolvarine::test {

inline bool nodeAvailable() {
    static const bool available = [] {
        try {
            return ProcessRunner().run("/usr/bin/env", {"node", "--version"}).exitCode == 0;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return available;
}

#define REQUIRE_NODE()                       \
    if (!::tolvarine::test::nodeAvailable()) \
    GTEST_SKIP() << "node is not on the PATH: the project scripts cannot run here"

/// A command's evidence as it reads when the program ended within the grace after the signal that stopped
/// it: without the markers the runner adds when it had to kill a program that did not (as one may on a
/// loaded machine), and without the line breaks they stood between.
inline std::string withoutKillMarkers(std::string summary) {
    const auto marker = std::string(ProcessResult::forcedClosedMarker.substr(1));
    for (auto at = summary.find(marker); at != std::string::npos; at = summary.find(marker)) {
        summary.erase(at, marker.size());
    }
    std::string kept;
    int breaks = 0;
    for (const char character : summary) {
        breaks = character == '\n' ? breaks + 1 : 0;
        if (breaks <= 2 && !(character == '\n' && kept.empty())) kept += character;
    }
    return kept;
}

}  // namespace tolvarine::test
