#include "foundation/Url.hpp"

#include <gtest/gtest.h>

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
