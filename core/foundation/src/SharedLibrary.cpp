/*
 * Opens a shared library by name and looks up its symbols, recording failures as a message instead
 * of throwing. After a failed open the handle stays null and each lookup returns null.
 */
#include "foundation/SharedLibrary.hpp"

#include <dlfcn.h>

namespace tolvarine {
namespace {

// The loader keeps its last message per thread, cleared before each call.
std::string loaderError(const std::string& fallback) {
    const char* message = ::dlerror();
    return message != nullptr ? std::string(message) : fallback;
}

}  // namespace

SharedLibrary::SharedLibrary(std::string soname) : m_soname(std::move(soname)) {
    ::dlerror();
    m_handle = ::dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) m_error = loaderError(m_soname + ": cannot be opened");
}

void* SharedLibrary::symbol(const char* name) {
    if (m_handle == nullptr) return nullptr;
    ::dlerror();
    void* found = ::dlsym(m_handle, name);
    // An existing message is kept, so the first failure is the one reported.
    if (found == nullptr && m_error.empty()) m_error = loaderError(m_soname + ": undefined symbol: " + name);
    return found;
}

}  // namespace tolvarine
