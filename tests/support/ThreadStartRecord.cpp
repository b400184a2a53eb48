// Records whether a test program started a thread, for the test command's ThreadSanitizer stage: a suite
// whose processes never start a second thread has no race to find there, so that stage skips it (see
// cmake/AddSuiteTests.cmake). With TOLVARINE_THREAD_RECORD set to a path, the program writes PATH.threads
// at its first pthread_create, or PATH.single when it ends having started none. Without it, it records
// nothing. A program that crashes or is killed records nothing, which the stage takes as "may start
// threads".
//
// Defined in the test program itself, this pthread_create comes before every shared library's, the
// sanitizer runtimes' included; it hands each call on to the runtime's own. Where the runtime is linked into
// the program (Clang's), this definition takes the place of the runtime's, and the next one would be the C
// library's, which starts a thread the sanitizer never learns of (ThreadSanitizer then crashes in it): the
// runtime's is called by its own name there.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<bool> threadStarted{false};

void writeRecord(const char* suffix) {
    const char* path = std::getenv("TOLVARINE_THREAD_RECORD");
    if (path == nullptr || path[0] == '\0') return;
    if (std::FILE* file = std::fopen((std::string(path) + suffix).c_str(), "w")) std::fclose(file);
}

// Its destructor runs when the program ends normally (not after _exit, as in a started child before its exec).
struct SingleThreadedRecord {
    ~SingleThreadedRecord() {
        if (!threadStarted.load()) writeRecord(".single");
    }
} singleThreadedRecord;

}  // namespace

extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto next = __interceptor_pthread_create != nullptr
                                 ? &__interceptor_pthread_create
                                 : reinterpret_cast<ThreadStart>(dlsym(RTLD_NEXT, "pthread_create"));
    if (next == nullptr) return EAGAIN;
    if (!threadStarted.exchange(true)) writeRecord(".threads");
    return next(thread, attributes, start, argument);
}
