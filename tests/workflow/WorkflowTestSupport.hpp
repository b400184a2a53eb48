// What the workflow tests share: whether node can run the scripts of scratch projects, the shared
// recording runner, and a command's evidence read without the runner's kill markers.
#pragma once

#include "KillMarkers.hpp"
#include "RecordingProcessRunner.hpp"
#include "foundation/ProcessRunner.hpp"

#include <gtest/gtest.h>

#include <exception>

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

}  // namespace tolvarine::test
