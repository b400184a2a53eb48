/*
 * Closes file descriptors, makes them non-blocking and creates close-on-exec pipes whose ends both
 * lie above the standard streams. Failed system calls that are checked here are thrown as
 * std::system_error with errno.
 */
#include "foundation/FileDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvarine {
namespace {

// An application with closed standard streams may be handed 0, 1 or 2 for a new pipe end.
FileDescriptor aboveStandardStreams(FileDescriptor fd) {
    if (fd.get() > STDERR_FILENO) return fd;
    // Takes the lowest free number from 3 up. The flag has to be set on the copy, since a
    // duplicate made by plain dup would not be close-on-exec.
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) throw std::system_error(errno, std::generic_category(), "Could not create a pipe");
    return FileDescriptor(moved);
}

}  // namespace

void FileDescriptor::reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Pipe Pipe::make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not create a pipe");
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    return Pipe{aboveStandardStreams(std::move(readEnd)), aboveStandardStreams(std::move(writeEnd))};
}

void setNonBlocking(const FileDescriptor& fd) {
    // The current flags are read first because F_SETFL replaces the whole set of status flags.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "Could not configure a pipe");
    }
}

}  // namespace tolvarine
