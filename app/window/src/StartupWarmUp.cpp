#include "window/StartupWarmUp.hpp"

#include <fontconfig/fontconfig.h>

namespace tolvarine {

StartupWarmUp::StartupWarmUp()
    : m_thread([] {
          // The toolkit's font database then finds the configuration loaded.
          FcInit();
      }) {}

StartupWarmUp::~StartupWarmUp() {
    wait();
}

void StartupWarmUp::wait() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace tolvarine
