/*
 * Hashes a list of strings into one lowercase hexadecimal SHA-256 digest; both overloads share
 * `joinedDigest`, so the same parts in the same order give the same value.
 */
#include "review/RemoteActionFingerprint.hpp"

#include "foundation/Crypto.hpp"

namespace tolvarine {

namespace {

template <typename Parts>
std::string joinedDigest(const Parts& parts) {
    Sha256Hasher hasher;
    bool first = true;
    for (const auto& part : parts) {
        // Marks the boundary between parts: without it {"ab", "c"} and {"a", "bc"} would hash the
        // same bytes.
        if (!first) hasher.update(std::string_view("\x1F"));
        first = false;
        hasher.update(std::string_view(part));
    }
    return hexLower(hasher.finish());
}

}  // namespace

std::string RemoteActionFingerprint::value(const std::vector<std::string>& parts) {
    return joinedDigest(parts);
}

std::string RemoteActionFingerprint::value(std::initializer_list<std::string_view> parts) {
    return joinedDigest(parts);
}

}  // namespace tolvarine
