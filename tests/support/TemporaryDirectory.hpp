// A folder under the system's temporary directory that is removed with its contents at scope exit.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvarine::test {

class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string string() const { return m_path.string(); }

    /// Writes `contents` to the relative path, creating folders on the way; returns the full path.
    std::filesystem::path write(std::string_view relativePath, std::string_view contents) const;
    /// The same, and the owner may execute the file (a script acting as an outside program).
    std::filesystem::path writeExecutable(std::string_view relativePath, std::string_view contents) const;

private:
    std::filesystem::path m_path;
};

/// Reads a whole file as bytes; throws when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace tolvarine::test
