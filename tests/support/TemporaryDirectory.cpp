#include "TemporaryDirectory.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvarine::test {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "tolvarine-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolve links (for example a temporary folder reached through a symbolic link) so paths compare.
    m_path = fs::canonical(pattern);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    // Make everything writable again in case a test removed permissions.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, error);
}

fs::path TemporaryDirectory::write(std::string_view relativePath, std::string_view contents) const {
    const auto full = m_path / relativePath;
    fs::create_directories(full.parent_path());
    std::ofstream stream(full, std::ios::binary | std::ios::trunc);
    stream.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!stream) throw std::runtime_error("could not write " + full.string());
    return full;
}

fs::path TemporaryDirectory::writeExecutable(std::string_view relativePath, std::string_view contents) const {
    auto full = write(relativePath, contents);
    fs::permissions(full, fs::perms::owner_exec, fs::perm_options::add);
    return full;
}

std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("could not read " + path.string());
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

}  // namespace tolvarine::test
