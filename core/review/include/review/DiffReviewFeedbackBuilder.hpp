// Turns the open, still anchored review comments of one file into one bounded, redacted prompt for an
// agent.
#pragma once

#include "foundation/SecretRedactor.hpp"
#include "review/DiffReviewFeedbackBundle.hpp"
#include "review/DiffReviewFeedbackItem.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Pure and never fails.
class DiffReviewFeedbackBuilder {
public:
    explicit DiffReviewFeedbackBuilder(SecretRedactor redactor = {}) : m_redactor(redactor) {}

    /// The fixed header naming the task, then one numbered entry per open comment whose anchor is `file`,
    /// `current` or `moved`, in the given order; an entry that would take the prompt past
    /// `maxCharacters` (at least 1) is skipped and counted, and a later shorter one may still fit.
    /// Resolved and unanchored comments are neither included nor counted.
    DiffReviewFeedbackBundle buildBundle(std::string_view taskTitle, std::string_view file,
                                         const std::vector<DiffReviewFeedbackItem>& items,
                                         std::int64_t maxCharacters) const;

    /// The bundle's prompt alone.
    std::string build(std::string_view taskTitle, std::string_view file,
                      const std::vector<DiffReviewFeedbackItem>& items, std::int64_t maxCharacters) const;

private:
    SecretRedactor m_redactor;
};

}  // namespace tolvarine
