/*
 * Binds libcurl's functions to typed pointers at run time and then initialises its global state,
 * so that an instance with an empty `error` is ready for handles to be made. Callers go through
 * `named`, which shares one instance by way of `loadedOnce`. A failure in either step is kept as
 * text in `error`, and `isUsable()` reports it.
 */
#include "CurlLibrary.hpp"

namespace tolvarine {

const CurlLibrary& CurlLibrary::named(const std::string& soname) {
    return SharedLibrary::loadedOnce<CurlLibrary>(soname);
}

CurlLibrary::CurlLibrary(const std::string& soname) : library(soname) {
    library.resolve(globalInit, "curl_global_init");
    library.resolve(easyStrerror, "curl_easy_strerror");
    library.resolve(multiStrerror, "curl_multi_strerror");
    library.resolve(easyInit, "curl_easy_init");
    library.resolve(easyCleanup, "curl_easy_cleanup");
    library.resolve(easySetopt, "curl_easy_setopt");
    library.resolve(easyGetinfo, "curl_easy_getinfo");
    library.resolve(multiInit, "curl_multi_init");
    library.resolve(multiCleanup, "curl_multi_cleanup");
    library.resolve(multiAddHandle, "curl_multi_add_handle");
    library.resolve(multiRemoveHandle, "curl_multi_remove_handle");
    library.resolve(multiPerform, "curl_multi_perform");
    library.resolve(multiInfoRead, "curl_multi_info_read");
    library.resolve(multiPoll, "curl_multi_poll");
    library.resolve(multiWakeup, "curl_multi_wakeup");
    library.resolve(slistAppend, "curl_slist_append");
    library.resolve(slistFreeAll, "curl_slist_free_all");
    library.resolve(url, "curl_url");
    library.resolve(urlCleanup, "curl_url_cleanup");
    library.resolve(urlSet, "curl_url_set");
    library.resolve(urlGet, "curl_url_get");
    library.resolve(curlFree, "curl_free");
    // Returning here keeps `globalInit` from being called when it may not have been resolved.
    if (!library.isUsable()) {
        error = "Could not load the HTTP library: " + library.error();
        return;
    }
    // Once, before any handle of the library is made, under the lock of `loadedOnce`: setting up the
    // global state is not safe from two threads at once.
    if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        // `easyStrerror` can be called at this point because the check above has passed.
        error = std::string("Could not initialise the HTTP library: ") + easyStrerror(code);
    }
}

}  // namespace tolvarine
