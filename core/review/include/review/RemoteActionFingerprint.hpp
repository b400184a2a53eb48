// The fingerprint of a remote action's parts: SHA-256 of the parts joined by the unit separator, nothing
// trimmed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct RemoteActionFingerprint {
    RemoteActionFingerprint() = delete;

    /// 64 lowercase hexadecimal digits of the SHA-256 of the parts' UTF-8 bytes joined by U+001F (an empty
    /// part still takes its place; no parts give the digest of no bytes). Never fails.
    static std::string value(const std::vector<std::string>& parts);
    static std::string value(std::initializer_list<std::string_view> parts);
};

}  // namespace tolvarine
