/*
 * Turns a message into a prefixed fingerprint and recognises that form again, so a value already
 * converted is stored unchanged instead of being fingerprinted twice.
 */
#include "agentsession/FailureFingerprint.hpp"

#include "context/PromptPrivacy.hpp"

#include <algorithm>

namespace tolvarine {
namespace {

constexpr std::string_view prefix = "failure-fingerprint:";

}  // namespace

std::string failureFingerprint(std::string_view message) {
    return std::string(prefix) + PromptPrivacy::fingerprint(message);
}

bool isFailureFingerprint(std::string_view text) {
    // The exact size leaves 64 characters for the scan below, which accepts lowercase hex only:
    // one uppercase digit makes the text an ordinary message.
    if (!text.starts_with(prefix) || text.size() != prefix.size() + 64) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string storedFailureFingerprint(std::string_view message) {
    return isFailureFingerprint(message) ? std::string(message) : failureFingerprint(message);
}

}  // namespace tolvarine
