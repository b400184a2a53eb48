// The functions of libcurl that the HTTP transport and the URL parser call, taken from the library when
// first needed: the program does not map libcurl, nor the two dozen libraries it depends on, at start.
#pragma once

#include "foundation/SharedLibrary.hpp"

#include <curl/curl.h>

#include <string>

namespace tolvarine {

struct CurlLibrary {
    /// The library the transport and the parser load, by the SONAME of libcurl's stable interface.
    static constexpr const char* defaultSoname = "libcurl.so.4";

    /// The library of that name, opened, its functions resolved and its global state initialised once per
    /// process.
    static const CurlLibrary& named(const std::string& soname = defaultSoname);

    explicit CurlLibrary(const std::string& soname);
    bool isUsable() const { return error.empty(); }

    SharedLibrary library;
    /// Why the library cannot serve, as the transport reports it; empty when it can.
    std::string error;
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_multi_strerror) multiStrerror = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) urlCleanup = nullptr;
    decltype(&::curl_url_set) urlSet = nullptr;
    decltype(&::curl_url_get) urlGet = nullptr;
    decltype(&::curl_free) curlFree = nullptr;
};

}  // namespace tolvarine
