// Where the fake programs of tests/support and the recorded fixtures of tests/fixtures lie in this checkout.
// Asked at run time rather than spelled into each test source, so that a test's object is the same in every
// checkout and a compiler cache serves a fresh clone.
#pragma once

#include <string>

namespace tolvarine::test {

/// The absolute path of tests/support, without a trailing slash.
const std::string& supportDirectory();
/// The absolute path of tests/fixtures, without a trailing slash.
const std::string& fixturesDirectory();

}  // namespace tolvarine::test
