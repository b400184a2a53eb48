// Opens the session bus connection on a thread of its own while the hub starts and the window is built. The
// toolkit's accessibility bridge asks for that connection when the first widget names itself for assistive
// technology, and would otherwise wait for it on the GUI thread (3–4 ms even where no bus can be reached, while
// the connection's own thread starts and gives up); it then finds the connection made.
#pragma once

#include <thread>

namespace tolvarine {

class SessionBusWarmUp {
public:
    /// Starts the connection where the platform has an accessibility bridge; construct it after the application
    /// object and before the windows.
    SessionBusWarmUp();
    /// Waits for the attempt to end: the connection belongs to the application object, which outlives this.
    ~SessionBusWarmUp();

    SessionBusWarmUp(const SessionBusWarmUp&) = delete;
    SessionBusWarmUp& operator=(const SessionBusWarmUp&) = delete;

private:
    std::thread m_thread;
};

}  // namespace tolvarine
