// Loads the system's font configuration on a thread of its own while the application object connects to the
// display. The window's first line of text would otherwise load it on the GUI thread, about 10 ms of every start
// spent reading and parsing the configuration files and the font caches; the application object spends longer
// waiting on the display.
#pragma once

#include <thread>

namespace tolvarine {

class FontConfigurationWarmUp {
public:
    /// Starts the loading; construct it before the application object.
    FontConfigurationWarmUp();
    /// Waits for the loading if wait() was not called.
    ~FontConfigurationWarmUp();

    FontConfigurationWarmUp(const FontConfigurationWarmUp&) = delete;
    FontConfigurationWarmUp& operator=(const FontConfigurationWarmUp&) = delete;

    /// Returns once the configuration is loaded (or its loading failed, which the toolkit then meets and reports
    /// itself); call it before anything lays out text.
    void wait();

private:
    std::thread m_thread;
};

}  // namespace tolvarine
