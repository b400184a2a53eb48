// SHA-256 digests of well-known inputs, for tests that compare fingerprints.
#pragma once

#include <string>

namespace tolvarine::test {

/// The SHA-256 digest of the empty input, as lower-case hex.
inline const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
/// The SHA-256 digest of "abc", as lower-case hex.
inline const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

}  // namespace tolvarine::test
