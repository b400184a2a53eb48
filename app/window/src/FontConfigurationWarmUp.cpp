#include "window/FontConfigurationWarmUp.hpp"

#include <fontconfig/fontconfig.h>

namespace tolvarine {

// The library loads its configuration once per process and keeps it; the toolkit's font database then finds it
// loaded.
FontConfigurationWarmUp::FontConfigurationWarmUp() : m_thread([] { FcInit(); }) {}

FontConfigurationWarmUp::~FontConfigurationWarmUp() {
    wait();
}

void FontConfigurationWarmUp::wait() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace tolvarine
