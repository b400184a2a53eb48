// A helper program run as a real child process, so a test can kill it with SIGKILL at any moment and
// then look at what it left on disk.
#pragma once

#include "foundation/ChildProcess.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

class HelperProcess {
public:
    /// Starts `program` with `arguments`; its standard output is readable line by line.
    HelperProcess(const std::string& program, const std::vector<std::string>& arguments)
        : m_child(ChildProcess::spawn(program, arguments, std::nullopt, ChildProcess::Input::nullDevice)) {}

    /// The next line of output without its line feed; nothing (an empty optional) at the end of output
    /// or when `timeout` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
                auto line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !m_child.standardOutput.isOpen()) return std::nullopt;
            pollfd entry{m_child.standardOutput.get(), POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t count = ::read(m_child.standardOutput.get(), chunk, sizeof chunk);
            if (count < 0) continue;
            if (count == 0) {
                m_child.standardOutput.reset();
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

    void kill() { ::kill(m_child.pid(), SIGKILL); }

    /// Waits for the helper to end; returns its exit status, or the number of the signal that ended it.
    int wait() {
        while (true) {
            if (const auto status = m_child.reapIfExited()) return *status;
            if (m_child.processDescriptor.isOpen()) {
                pollfd ended{m_child.processDescriptor.get(), POLLIN, 0};
                ::poll(&ended, 1, -1);
            } else {
                ::usleep(1000);
            }
        }
    }

private:
    ChildProcess m_child;
    std::string m_buffer;
};

}  // namespace tolvarine::test
