// An owned file descriptor and the pipes the process code builds from it.
#pragma once

#include <utility>

namespace tolvarine {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    /// Errors on close are ignored: the descriptor is gone either way.
    void reset();

private:
    int m_fd = -1;
};

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;

    /// Both ends close-on-exec (children started meanwhile by other threads never inherit them) and clear
    /// of 0, 1 and 2, so wiring a child's streams never overwrites another pipe end. Throws
    /// std::system_error.
    static Pipe make();
};

/// Throws std::system_error.
void setNonBlocking(const FileDescriptor& fd);

}  // namespace tolvarine
