/*
 * Compares a prompt's fingerprint with the one kept for a plan, and accepts whatever prompt it is
 * given when the plan carries no fingerprint.
 */
#include "orchestration/CrossProjectPromptContract.hpp"

#include "context/PromptPrivacy.hpp"

namespace tolvarine {

std::string CrossProjectPromptContract::fingerprint(std::string_view prompt) const {
    return PromptPrivacy::fingerprint(prompt);
}

bool CrossProjectPromptContract::matches(const std::optional<std::string>& planFingerprint,
                                         std::string_view prompt) const {
    return !planFingerprint || *planFingerprint == fingerprint(prompt);
}

}  // namespace tolvarine
