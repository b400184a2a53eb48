// A file whose path beneath a folder is longer than the system takes in one call (PATH_MAX): made one folder
// at a time through descriptors, and removed the same way at scope exit, since no path can name it whole.
#pragma once

#include "foundation/FileDescriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvarine::test {

class DeepFile {
public:
    /// `name` under folders of 200 characters each, as many as make the relative path longer than PATH_MAX.
    DeepFile(const std::filesystem::path& folder, std::string_view name, std::string_view contents) : m_folder(folder) {
        FileDescriptor current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (m_relativePath.size() <= PATH_MAX) {
            const std::string component(200, static_cast<char>('a' + m_relativePath.size() % 26));
            if (m_top.empty()) m_top = component;
            if (current.get() < 0 || ::mkdirat(current.get(), component.c_str(), 0700) != 0) fail("mkdirat");
            current = FileDescriptor(::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            m_relativePath += component + "/";
        }
        m_relativePath += name;
        const FileDescriptor file(
            ::openat(current.get(), std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.get() < 0 ||
            ::write(file.get(), contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
            fail("write");
        }
    }
    ~DeepFile() {
        const FileDescriptor folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0 && !m_top.empty()) removeTree(folder.get(), m_top);
    }
    DeepFile(const DeepFile&) = delete;
    DeepFile& operator=(const DeepFile&) = delete;

    /// Relative to the folder given, "/" between the components.
    const std::string& relativePath() const { return m_relativePath; }

private:
    [[noreturn]] static void fail(const char* step) { throw std::runtime_error(std::string("DeepFile: ") + step); }

    static void removeTree(int parent, const std::string& name) {
        const int opened = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0) {
            ::unlinkat(parent, name.c_str(), 0);
            return;
        }
        DIR* entries = ::fdopendir(opened);
        if (entries == nullptr) {
            ::close(opened);
            return;
        }
        while (const dirent* entry = ::readdir(entries)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..") removeTree(::dirfd(entries), child);
        }
        ::closedir(entries);
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    std::filesystem::path m_folder;
    std::string m_top;
    std::string m_relativePath;
};

}  // namespace tolvarine::test
