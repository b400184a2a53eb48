#include "foundation/Url.hpp"

#include "CurlLibrary.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

namespace tolvarine {

namespace {

struct UrlHandleDeleter {
    const CurlLibrary* curl = nullptr;
    void operator()(CURLU* handle) const { curl->urlCleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::optional<std::string> partOf(const UrlHandle& handle, CURLUPart part) {
    const CurlLibrary& curl = *handle.get_deleter().curl;
    char* value = nullptr;
    if (curl.urlGet(handle.get(), part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl.curlFree(value);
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

// What can be written in a reading of a number by strtoul (decimal, octal or "0x" hexadecimal).
bool isNumberCharacter(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' || c == 'X';
}

// A dotted quad in its usual form (decimal, no leading zeros): libcurl writes an IPv4 address so.
bool isUsualIPv4(std::string_view host) {
    int labels = 0;
    for (std::size_t position = 0; position <= host.size(); ++labels) {
        const auto end = std::min(host.find('.', position), host.size());
        const auto label = host.substr(position, end - position);
        int value = 0;
        const auto [last, error] = std::from_chars(label.data(), label.data() + label.size(), value);
        if (label.empty() || label.size() > 3 || (label.size() > 1 && label.front() == '0') || error != std::errc() ||
            last != label.data() + label.size() || value > 255) {
            return false;
        }
        position = end + 1;
    }
    return labels == 4;
}

// A name of letters, digits and hyphens in dot-separated labels, one of which holds a character that no number
// has: libcurl takes it for a name (never an address in another spelling) and keeps it as written.
bool isPlainName(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' ||
        host.find("..") != std::string_view::npos) {
        return false;
    }
    bool named = false;
    for (const char c : host) {
        if (!isAsciiDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-' && c != '.') {
            return false;
        }
        named = named || (c != '.' && !isNumberCharacter(c));
    }
    return named;
}

struct PlainParts {
    std::optional<std::string> port;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// The parts of a URL of the plain form, which libcurl's parser keeps exactly as written: ASCII only, no user
// information, a plain name or a usual dotted quad, a port of 1 to 65535 without leading zeros, a query and a
// fragment that are not empty and hold no second "?" or "#". Nothing for any other form, which the parser
// reads: it alone knows its rewritings (numeric hosts, IPv6, percent escapes, names in other scripts). Such
// URLs, the built-in endpoints among them, are parsed without loading libcurl at all.
std::optional<PlainParts> plainParts(std::string_view text, std::string_view scheme, std::size_t authorityBegin,
                                     std::size_t pathBegin) {
    if (lowercased(scheme) == "file" ||
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    const auto authority = text.substr(authorityBegin, pathBegin - authorityBegin);
    const auto colon = authority.find(':');
    const auto host = authority.substr(0, colon);
    if (!isPlainName(host) && !isUsualIPv4(host)) return std::nullopt;
    PlainParts parts;
    if (colon != std::string_view::npos) {
        const auto port = authority.substr(colon + 1);
        int value = 0;
        const auto [last, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || port.size() > 5 || port.front() == '0' || error != std::errc() ||
            last != port.data() + port.size() || value > 65535) {
            return std::nullopt;
        }
        parts.port = std::string(port);
    }
    const auto rest = text.substr(pathBegin);
    const auto hash = rest.find('#');
    const auto beforeFragment = rest.substr(0, hash);
    if (const auto question = beforeFragment.find('?'); question != std::string_view::npos) {
        const auto query = beforeFragment.substr(question + 1);
        if (query.empty() || query.find('?') != std::string_view::npos) return std::nullopt;
        parts.query = std::string(query);
    }
    if (hash != std::string_view::npos) {
        const auto fragment = rest.substr(hash + 1);
        if (fragment.empty() || fragment.find('#') != std::string_view::npos) return std::nullopt;
        parts.fragment = std::string(fragment);
    }
    return parts;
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

    Url url;
    const std::string owned(text);
    url.m_text = owned;
    const auto authorityBegin = colon + 3;
    url.m_pathBegin = std::min(owned.find_first_of("/?#", authorityBegin), owned.size());
    url.m_pathEnd = std::min(owned.find_first_of("?#", url.m_pathBegin), owned.size());
    url.m_writtenHost = writtenHostOf(std::string_view(owned).substr(authorityBegin, url.m_pathBegin - authorityBegin));
    if (auto plain = plainParts(owned, scheme, authorityBegin, url.m_pathBegin)) {
        url.m_scheme = lowercased(scheme);
        url.m_host = url.m_writtenHost;
        url.m_port = std::move(plain->port);
        url.m_query = std::move(plain->query);
        url.m_fragment = std::move(plain->fragment);
        return url;
    }

    const auto& curl = CurlLibrary::named();
    if (!curl.isUsable()) return std::nullopt;
    const UrlHandle handle(curl.url(), UrlHandleDeleter{&curl});
    if (!handle) return std::nullopt;
    if (curl.urlSet(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }

    url.m_scheme = partOf(handle, CURLUPART_SCHEME).value_or("");
    url.m_user = partOf(handle, CURLUPART_USER);
    url.m_password = partOf(handle, CURLUPART_PASSWORD);
    url.m_host = partOf(handle, CURLUPART_HOST).value_or("");
    url.m_port = partOf(handle, CURLUPART_PORT);
    url.m_query = partOf(handle, CURLUPART_QUERY);
    url.m_fragment = partOf(handle, CURLUPART_FRAGMENT);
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
