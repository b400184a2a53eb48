#include "TestPaths.hpp"

namespace tolvarine::test {

const std::string& supportDirectory() {
    static const std::string directory = TOLVARINE_TEST_SUPPORT_DIR;
    return directory;
}

const std::string& fixturesDirectory() {
    static const std::string directory = TOLVARINE_TEST_FIXTURES_DIR;
    return directory;
}

}  // namespace tolvarine::test
