// The AddressSanitizer options every test program starts with; ASAN_OPTIONS adds to them and overrides them.
//
// LeakSanitizer's check at exit walks each thread's blocks of dynamically loaded thread-local storage. With this
// C library it records bogus bounds for some of them (a block "at 0x33ba-0x10000044bc" once libcurl and the
// libraries it needs were opened), and its tracer then dies reading them, failing a run whose cases all passed.
// Without that walk, memory reachable only from such a block would be reported as a leak, never hidden.
//
// Read while the sanitizer starts, before the program's own code can run: it is kept out of instrumentation.
extern "C" __attribute__((used, visibility("default"), no_sanitize("address", "undefined"))) const char*
__asan_default_options() {
    return "intercept_tls_get_addr=0";
}
