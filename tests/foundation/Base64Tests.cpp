#include "foundation/Base64.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarine;

namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(Base64, EncodesTheStandardVectorsAndDecodesThemBack) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64DecodeStrict(encoded), bytesOf(plain)) << encoded;
    }
    Bytes every(256);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64DecodeStrict(base64Encode(every)), every);
}

TEST(Base64, StrictDecodingRefusesEveryOtherSpelling) {
    for (const std::string_view text : {"Zg", "Zg=", "Zm9vYg", "Zm9v\n", "Zm9 v", " Zm9v", "Zm9v\r\n",
                                        "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "=Zg=", "-_8=", "Zm9v!AAA"}) {
        EXPECT_FALSE(base64DecodeStrict(text)) << text;
    }
}

}  // namespace
