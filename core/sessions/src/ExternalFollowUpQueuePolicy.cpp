// Follow-up limits and their messages, shared by the policy and the supervisor coordinator.
#include "sessions/ExternalFollowUpQueuePolicy.hpp"

#include "foundation/Text.hpp"

namespace tolvarine {

std::string ExternalFollowUpQueuePolicy::normalizedText(std::string_view text) {
    return trimmed(text);
}

std::string ExternalFollowUpQueuePolicy::emptyFollowUpMessage() {
    return "Enter an explicit follow-up.";
}

std::string ExternalFollowUpQueuePolicy::followUpTooLongMessage() {
    return "Follow-ups are limited to " + std::to_string(maximumCharactersPerItem) + " characters.";
}

std::string ExternalFollowUpQueuePolicy::queueFullMessage() {
    return "This session already has the maximum of " + std::to_string(maximumItems) + " queued follow-ups.";
}

std::string ExternalFollowUpQueuePolicy::queueLimitDescription() {
    return "Durable local Supervisor queue; maximum " + std::to_string(maximumItems) + " items.";
}

// Gives the message of the first problem found, or nothing when the text is acceptable. The length
// is counted in graphemes after trimming, so blanks at the ends cost nothing and an emoji built of
// several code points counts once. Text of exactly maximumCharactersPerItem still passes.
std::optional<std::string> ExternalFollowUpQueuePolicy::contentValidationIssue(std::string_view text) {
    const auto normalized = normalizedText(text);
    if (normalized.empty()) return emptyFollowUpMessage();
    if (graphemeCount(normalized) > maximumCharactersPerItem) return followUpTooLongMessage();
    return std::nullopt;
}

// The text is judged before the queue, so a blank follow-up for a full queue is reported as blank.
// `currentCount` is the number held before the new item joins, hence `>=` in the check below.
std::optional<std::string> ExternalFollowUpQueuePolicy::queueValidationIssue(std::string_view text,
                                                                             std::size_t currentCount) {
    if (auto issue = contentValidationIssue(text)) return issue;
    if (currentCount >= maximumItems) return queueFullMessage();
    return std::nullopt;
}

// Any other status gives false.
bool ExternalFollowUpQueuePolicy::shouldAutoDispatch(CodexAppServerTranscriptStatus after) {
    return after == CodexAppServerTranscriptStatus::completed;
}

}  // namespace tolvarine
