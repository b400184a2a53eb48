#include "window/StartupWarmUp.hpp"

#include <fontconfig/fontconfig.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace tolvarine {

namespace {

// The code the window's build and first frame run most: the program's own and the toolkit's three libraries. Their
// other libraries' code is touched too little to pay for mapping it whole.
bool mapsAhead(std::string_view name) {
    if (name.empty()) return true;  // the program itself
    const auto file = name.substr(name.rfind('/') + 1);
    return file.starts_with("libQt6Core.so") || file.starts_with("libQt6Gui.so") ||
           file.starts_with("libQt6Widgets.so");
}

int mapCodeAhead(dl_phdr_info* object, std::size_t, void*) {
    if (!mapsAhead(object->dlpi_name != nullptr ? object->dlpi_name : "")) return 0;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (int index = 0; index < object->dlpi_phnum; ++index) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[index];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const std::uintptr_t start = (object->dlpi_addr + segment.p_vaddr) & ~(page - 1);
        const std::uintptr_t end = (object->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
        // Fails harmlessly on a kernel before 5.14: the pages are then mapped as the GUI thread reaches them.
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
    }
    return 0;
}

}  // namespace

StartupWarmUp::StartupWarmUp()
    : m_thread([] {
          // Mapped here, the code's pages cost the GUI thread no fault of its own, each about 10 µs on a virtual
          // machine, where a fault maps only the few pages around it; pages not yet read from the disk are read here.
          dl_iterate_phdr(mapCodeAhead, nullptr);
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
