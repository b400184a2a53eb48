/*
 * Turns SIGTERM and SIGINT into a Qt signal: the handler writes a byte to a pipe, and a notifier
 * on its read end emits requested() from the event loop. The write end is global, as a signal
 * handler is given no object.
 */
#include "window/TerminationSignals.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tolvarine {
namespace {

std::atomic<int> signalWriteEnd{-1};

void onSignal(int) {
    // Only what is safe in a signal handler: one write to a non-blocking pipe.
    const int saved = errno;
    const int fd = signalWriteEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    // Without a pipe no handler is installed, and both signals keep the action they had.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_read = FileDescriptor(ends[0]);
    signalWriteEnd.store(ends[1]);
    m_notifier = std::make_unique<QSocketNotifier>(m_read.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[32];
        // Empties the pipe, so signals that piled up give one request. The read end must be
        // non-blocking for this loop to end.
        while (::read(m_read.get(), buffer, sizeof buffer) > 0) {
        }
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    const int fd = signalWriteEnd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace tolvarine
