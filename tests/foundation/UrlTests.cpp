#include "foundation/Url.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace tolvarine;

TEST(Url, SplitsAnAbsoluteUrlIntoItsParts) {
    const auto url = Url::parse("HTTPS://user:pa%40ss@Example.com:8443/v1/models?limit=2#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "pa%40ss");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->path(), "/v1/models");
    EXPECT_EQ(url->query(), "limit=2");
    EXPECT_EQ(url->fragment(), "top");

    const auto bare = Url::parse("http://[::1]:11434");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->host(), "[::1]");
    EXPECT_EQ(bare->path(), "");
    EXPECT_EQ(bare->user(), std::nullopt);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);
}

TEST(Url, KeepsTheHostAsWrittenBesideTheParsersForm) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://user:pw@Example.com:8443/v1", "Example.com", "Example.com"},
        {"http://127.1:80/x", "127.1", "127.0.0.1"},
        {"http://u@2130706433", "2130706433", "127.0.0.1"},
        {"http://[0:0:0:0:0:0:0:1]:9/", "[0:0:0:0:0:0:0:1]", "[::1]"},
        {"http://[::1]?q", "[::1]", "[::1]"},
        {"http://%6cocalhost#f", "%6cocalhost", "localhost"},
    };
    for (const auto& [text, written, parsed] : cases) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->writtenHost(), written) << text;
        EXPECT_EQ(url->host(), parsed) << text;
    }
}

TEST(Url, ReplacingThePathKeepsEveryOtherPartAsWritten) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"http://127.0.0.1:11434", "/v1", "http://127.0.0.1:11434/v1"},
        {"HTTPS://Example.com/a/../b?x=%41#f", "/c", "HTTPS://Example.com/c?x=%41#f"},
        {"https://example.com#only-fragment", "/p", "https://example.com/p#only-fragment"},
    };
    for (const auto& [text, path, expected] : cases) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->text(), text);
        EXPECT_EQ(url->withPath(path), expected);
    }
}

TEST(Url, RefusesTextThatIsNoAbsoluteUrl) {
    for (const char* text : {"", "example.com/v1", "/v1/chat", "http:/example.com", "mailto:someone@example.com",
                             "https://exa mple.com", "https://example.com/\n", "https://example.com:99999",
                             "https://example.com:port", "1http://example.com", "https://[::1/"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

// Only literals count, as written: a name is never resolved, and the canonical form the URL parser
// gives a short, octal, hexadecimal or decimal IPv4 address or a long IPv6 one is not what was written.
TEST(Url, LoopbackHostsAreLiteralsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://LocalHost:8443/v1", true},
        {"ftp://127.9.8.7", true},
        {"http://user@[::1]", true},
        {"http://[0:0:0:0:0:0:0:1]", false},
        {"http://127.1", false},
        {"http://0x7f.0.0.1", false},
        {"http://2130706433", false},
        {"http://0177.0.0.1", false},
        {"http://127.000.0.1", false},
        {"http://%6cocalhost", false},
        {"http://[::1%25lo]", false},
        {"http://127.0.0.1.", false},
        {"http://127.a.b.c", false},
        {"http://127.0.0.1.0", false},
        {"http://[::ffff:127.0.0.1]", false},
        {"http://localhost.localdomain", false},
        {"http://127.0.0.1.example", false},
    };
    for (const auto& [text, loopback] : cases) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(isLoopbackHost(*url), loopback) << text << " host " << url->host();
    }
}

namespace {

// libcurl's own reading of the URL, part by part.
struct CurlReading {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;
    std::optional<std::string> port;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

std::optional<CurlReading> curlReading(const std::string& text) {
    const std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    return CurlReading{part(CURLUPART_SCHEME).value_or(""),
                       part(CURLUPART_USER),
                       part(CURLUPART_PASSWORD),
                       part(CURLUPART_HOST).value_or(""),
                       part(CURLUPART_PORT),
                       part(CURLUPART_QUERY),
                       part(CURLUPART_FRAGMENT)};
}

}  // namespace

// The plain forms (a name or a usual dotted quad, no user, no escapes) are read without libcurl; every reading,
// of those and of the forms beside them that only libcurl reads, is libcurl's own.
TEST(Url, EveryReadingIsTheURLParsersOwn) {
    const char* texts[] = {
        "http://127.0.0.1:11434/v1/chat/completions",
        "https://api.example.com/v1",
        "HTTPS://Example.com:8443/v1/models?limit=2#top",
        "http://localhost:8080",
        "https://my-host.internal/a/b/../c?x=%41&y=1#frag-1",
        "ftp://a1.b2.c3/x",
        "http://deadbeef.face",
        "http://1e5",
        "http://0.0.0.0:1",
        "http://255.255.255.255:65535/",
        "http://host:65536",
        "http://host:0",
        "http://host:080",
        "http://host:",
        "http://host?",
        "http://host#",
        "http://host/?a?b",
        "http://host/#a#b",
        "http://host?#f",
        "http://-/x",
        "http://a-.b-/x",
        "http://256.1.1.1",
        "http://1.2.3",
        "http://1.2.3.4.5",
        "http://01.2.3.4",
        "http://0x7f.0.0.1",
        "http://127.1",
        "http://2130706433",
        "http://host..name",
        "http://.host",
        "http://host.",
        "http://user@host/",
        "http://user:pw@host:81/",
        "http://ho%73t/",
        "http://[::1]:9/",
        "http://bücher.example/",
        "http://host/päth",
        "file://localhost/etc/hosts",
        "FILE:///etc/hosts",
        "custom+scheme.v1://host/x",
        "http:///path",
        "http://host/a b",
        "http://host/?a\tb",
        "http://host/#a\x7f",
        "http://host/a\\b",
    };
    for (const std::string text : texts) {
        SCOPED_TRACE(text);
        const auto url = Url::parse(text);
        const auto reading = curlReading(text);
        ASSERT_EQ(url.has_value(), reading.has_value());
        if (!url) continue;
        EXPECT_EQ(url->scheme(), reading->scheme);
        EXPECT_EQ(url->user(), reading->user);
        EXPECT_EQ(url->password(), reading->password);
        EXPECT_EQ(url->host(), reading->host);
        EXPECT_EQ(url->port(), reading->port);
        EXPECT_EQ(url->query(), reading->query);
        EXPECT_EQ(url->fragment(), reading->fragment);
    }
}
