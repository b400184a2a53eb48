#include "window/StartupWarmUp.hpp"

#include "foundation/Crypto.hpp"

#include <fontconfig/fontconfig.h>

#include <exception>
#include <string_view>

namespace tolvarine {

StartupWarmUp::StartupWarmUp()
    : m_thread([] {
          // The toolkit's font database then finds the configuration loaded.
          FcInit();
          // Thrown only where the library cannot work at all; the hub's own first use reports that.
          try {
              (void)sha256(std::string_view("warm-up"));
          } catch (const std::exception&) {
          }
      }) {}

StartupWarmUp::~StartupWarmUp() {
    wait();
}

void StartupWarmUp::wait() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace tolvarine
