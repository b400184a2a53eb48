#include "TestPaths.hpp"

#include <filesystem>

namespace tolvarine::test {

const std::string& sourceDirectory() {
    static const std::string directory = TOLVARINE_SOURCE_DIR;
    return directory;
}

const std::string& supportDirectory() {
    static const std::string directory = sourceDirectory() + "/tests/support";
    return directory;
}

const std::string& fixturesDirectory() {
    static const std::string directory = sourceDirectory() + "/tests/fixtures";
    return directory;
}

std::string builtProgram(const std::string& relative) {
    static const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (folder / relative).lexically_normal().string();
}

}  // namespace tolvarine::test
