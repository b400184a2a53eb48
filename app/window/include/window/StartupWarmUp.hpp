// Loads on a thread of its own, while the application object connects to the display, what the window's first line
// of text would otherwise load on the GUI thread: the system's font configuration (about 10 ms of reading and
// parsing its files and the font caches), which the library keeps for the whole process. Before that it maps the
// code of the program and of the toolkit's three libraries, which the window's build and first frame would
// otherwise fault in a few pages at a time. The application object spends longer waiting on the display.
#pragma once

#include <thread>

namespace tolvarine {

class StartupWarmUp {
public:
    /// Starts the loading; construct it before the application object.
    StartupWarmUp();
    /// Waits for the loading if wait() was not called.
    ~StartupWarmUp();

    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    /// Returns once all is loaded (or a loading failed, which its first real use then meets and reports); call it
    /// before anything lays out text or starts the hub.
    void wait();

private:
    std::thread m_thread;
};

}  // namespace tolvarine
