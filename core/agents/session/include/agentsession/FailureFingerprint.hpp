// The only form in which an agent's error text is stored: a fingerprint, never the text.
#pragma once

#include <string>
#include <string_view>

namespace tolvarine {

/// "failure-fingerprint:" followed by the 64-character fingerprint of `message`. A message already in
/// that form is fingerprinted again.
std::string failureFingerprint(std::string_view message);

/// True for text in the form `failureFingerprint` gives.
bool isFailureFingerprint(std::string_view text);

/// The stored form of an error message: `failureFingerprint` of it, or the message unchanged when it is
/// already in that form, so that storing a record read back from the store never changes it again.
std::string storedFailureFingerprint(std::string_view message);

}  // namespace tolvarine
