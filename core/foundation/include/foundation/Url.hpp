// An absolute URL split into its parts as written, so that one part can be replaced without rewriting
// the others.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

class Url {
public:
    /// Parses "scheme://authority path ?query #fragment" with libcurl's URL parser, for any scheme.
    /// Nothing for text without a scheme and "//", with white space or control characters, or that
    /// the parser refuses (a bad port, a malformed host, ...), and nothing while libcurl cannot be loaded
    /// (the first parse loads it).
    static std::optional<Url> parse(std::string_view text);

    /// The text exactly as parsed.
    const std::string& text() const { return m_text; }
    /// Lower case.
    const std::string& scheme() const { return m_scheme; }
    const std::optional<std::string>& user() const { return m_user; }
    const std::optional<std::string>& password() const { return m_password; }
    /// Empty when the URL has none; an IPv6 address keeps its brackets. The parser writes a numeric host
    /// in its usual form ("127.1", "2130706433" and "0x7f.0.0.1" become "127.0.0.1", "[0:0:0:0:0:0:0:1]"
    /// becomes "[::1]") and decodes percent escapes.
    const std::string& host() const { return m_host; }
    /// The host as the text spells it, brackets kept: what a check that accepts named spellings only
    /// must look at.
    const std::string& writtenHost() const { return m_writtenHost; }
    /// Only when written.
    const std::optional<std::string>& port() const { return m_port; }
    /// As written, percent escapes kept; empty for "https://host".
    std::string_view path() const { return std::string_view(m_text).substr(m_pathBegin, m_pathEnd - m_pathBegin); }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    /// The text with its path replaced, every other part unchanged.
    std::string withPath(std::string_view path) const;

    friend bool operator==(const Url&, const Url&) = default;

private:
    Url() = default;

    std::string m_text;
    std::string m_scheme;
    std::optional<std::string> m_user;
    std::optional<std::string> m_password;
    std::string m_host;
    std::string m_writtenHost;
    std::optional<std::string> m_port;
    std::size_t m_pathBegin = 0;
    std::size_t m_pathEnd = 0;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

/// The host is written as a loopback literal: "localhost" in any case, "[::1]", or a dotted-quad IPv4
/// address in 127.0.0.0/8 (decimal, no leading zeros), and the parser read that same host. No name
/// resolution, so no other name (not even "localhost." or "127.0.0.1.example") counts, and no other
/// spelling of a loopback address ("127.1", "[0:0:0:0:0:0:0:1]") either. Scheme, user, port and path
/// are not examined.
bool isLoopbackHost(const Url& url);

}  // namespace tolvarine
