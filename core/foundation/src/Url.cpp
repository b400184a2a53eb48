#include "foundation/Url.hpp"

#include "foundation/Text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace tolvarine {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::optional<std::string> partOf(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

bool isSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Four decimal octets, the first 127. Leading zeros are refused because some resolvers read them as
// octal, which would put the address elsewhere.
bool isIPv4LoopbackLiteral(std::string_view host) {
    int octets = 0;
    std::size_t position = 0;
    while (true) {
        const auto end = std::min(host.find('.', position), host.size());
        const auto part = host.substr(position, end - position);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
        int value = 0;
        const auto [last, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || last != part.data() + part.size() || value > 255) return false;
        if (octets == 0 && value != 127) return false;
        ++octets;
        if (end == host.size()) break;
        position = end + 1;
    }
    return octets == 4;
}

// The host part of an authority as written: after the user information (the parser refuses a second
// "@"), up to the port; an IPv6 address with its brackets.
std::string writtenHostOf(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return std::string(authority.substr(0, authority.find(']') + 1));
    return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
    }
    // The parts are located in the text itself, so the text must spell out "scheme://": libcurl also
    // reads "http:/host" as a host, which would leave the two readings apart.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || text.substr(colon, 3) != "://") return std::nullopt;
    const auto scheme = text.substr(0, colon);
    const bool startsWithLetter =
        (scheme.front() >= 'a' && scheme.front() <= 'z') || (scheme.front() >= 'A' && scheme.front() <= 'Z');
    if (!startsWithLetter || !std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) return std::nullopt;

    const UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }

    Url url;
    url.m_text = owned;
    url.m_scheme = partOf(handle.get(), CURLUPART_SCHEME).value_or("");
    url.m_user = partOf(handle.get(), CURLUPART_USER);
    url.m_password = partOf(handle.get(), CURLUPART_PASSWORD);
    url.m_host = partOf(handle.get(), CURLUPART_HOST).value_or("");
    url.m_port = partOf(handle.get(), CURLUPART_PORT);
    url.m_query = partOf(handle.get(), CURLUPART_QUERY);
    url.m_fragment = partOf(handle.get(), CURLUPART_FRAGMENT);

    const auto authorityBegin = colon + 3;
    url.m_pathBegin = std::min(owned.find_first_of("/?#", authorityBegin), owned.size());
    url.m_pathEnd = std::min(owned.find_first_of("?#", url.m_pathBegin), owned.size());
    url.m_writtenHost = writtenHostOf(std::string_view(owned).substr(authorityBegin, url.m_pathBegin - authorityBegin));
    return url;
}

std::string Url::withPath(std::string_view path) const {
    std::string out = m_text.substr(0, m_pathBegin);
    out += path;
    out += std::string_view(m_text).substr(m_pathEnd);
    return out;
}

bool isLoopbackHost(const Url& url) {
    // Judged as written: the parser's form of "127.1" or "[0:0:0:0:0:0:0:1]" is a literal, their own is
    // not. Both readings must agree, so that no spelling the two read apart can pass.
    const auto host = lowercased(url.writtenHost());
    if (host != lowercased(url.host())) return false;
    return host == "localhost" || host == "[::1]" || isIPv4LoopbackLiteral(host);
}

}  // namespace tolvarine
