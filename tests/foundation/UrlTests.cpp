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

// Only literals count: a name is never resolved. The URL parser writes numeric hosts in their
// canonical form (short, octal, hexadecimal and decimal IPv4 as a dotted quad, IPv6 in its shortest
// form), which is also the address the transport connects to, so those are judged as written there.
TEST(Url, LoopbackHostsAreLiteralsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://LocalHost:8443/v1", true},
        {"ftp://127.9.8.7", true},
        {"http://user@[::1]", true},
        {"http://[0:0:0:0:0:0:0:1]", true},
        {"http://127.1", true},
        {"http://0x7f.0.0.1", true},
        {"http://2130706433", true},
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
