// A shared library opened by its SONAME while the program runs rather than by the loader at start, so that
// a program that does not need it yet maps none of it (nor the libraries it depends on).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tolvarine {

/// Opened with every symbol bound at once and kept to itself (its symbols serve no other library). A
/// library or function that is missing is an error to report, never a crash: `error()` then says which,
/// in the loader's words, and every later function asked for is null.
///
/// Never closed: code of the library may still run on a thread of its own (libcurl's resolver) or hold
/// types registered for the life of the process (GLib's), so it stays mapped once opened.
class SharedLibrary {
public:
    explicit SharedLibrary(std::string soname);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    const std::string& soname() const { return m_soname; }
    /// True while the library and every function asked for could be had.
    bool isUsable() const { return m_error.empty(); }
    /// Why the library or a function of it could not be had; empty while both could.
    const std::string& error() const { return m_error; }

    /// The `Table` of one library's functions (made from the SONAME, holding the SharedLibrary) for that
    /// library, made at the first call and kept for the life of the process; every later call for the same
    /// name returns the same, without loading again, also when the first could not load it.
    template <typename Table>
    static const Table& loadedOnce(const std::string& soname) {
        static std::mutex lock;
        // Never destroyed: a thread may still use a table while the process exits.
        static auto* const tables = new std::map<std::string, std::unique_ptr<const Table>, std::less<>>();
        const std::lock_guard guard(lock);
        auto& table = (*tables)[soname];
        if (!table) table = std::make_unique<const Table>(soname);
        return *table;
    }

    /// Sets `function` to the library's function of that name, or to null (and `error()` to why) when the
    /// library is not open or has no such function. The first failure is the one `error()` keeps.
    template <typename Function>
    void resolve(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(symbol(name));
    }

private:
    void* symbol(const char* name);

    std::string m_soname;
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace tolvarine
