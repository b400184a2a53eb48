// Where the sources, the fake programs of tests/support and the recorded fixtures of tests/fixtures lie in this
// checkout, and where the helper programs built beside a test program are. Asked at run time rather than
// spelled into each test source, so that a test's object is the same in every checkout and a compiler cache
// serves a fresh clone.
#pragma once

#include <string>

namespace tolvarine::test {

/// The absolute path of the checkout's top folder, without a trailing slash.
const std::string& sourceDirectory();
/// The absolute path of tests/support, without a trailing slash.
const std::string& supportDirectory();
/// The absolute path of tests/fixtures, without a trailing slash.
const std::string& fixturesDirectory();
/// The path of a program of the same build, relative to the folder of the running test program (the build
/// tree mirrors the source tree: "store_crash_helper" beside store_tests, "../../app/tolvarine" for the
/// window tests).
std::string builtProgram(const std::string& relative);

}  // namespace tolvarine::test
