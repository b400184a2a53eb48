// The limits of follow-ups for a persistent external agent, the texts that explain a refused one, and
// when the next queued follow-up may start on its own.
#pragma once

#include "codex/CodexAppServerTranscriptStatus.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

class ExternalFollowUpQueuePolicy {
public:
    /// Queued follow-ups a session may hold.
    static constexpr std::size_t maximumItems = 5;
    /// User-perceived characters a follow-up may have after trimming.
    static constexpr std::size_t maximumCharactersPerItem = 4000;

    /// The text trimmed of surrounding whitespace and newlines.
    static std::string normalizedText(std::string_view text);
    /// Why the text cannot be sent or queued: empty after trimming, or longer than the limit.
    static std::optional<std::string> contentValidationIssue(std::string_view text);
    /// The content issue first; then the queue limit for a session already holding `currentCount` items.
    static std::optional<std::string> queueValidationIssue(std::string_view text, std::size_t currentCount);
    /// Only a turn that completed normally lets the next queued follow-up start on its own.
    static bool shouldAutoDispatch(CodexAppServerTranscriptStatus after);

    static std::string emptyFollowUpMessage();
    static std::string followUpTooLongMessage();
    static std::string queueFullMessage();
    /// How the orchestration workspace states the limit.
    static std::string queueLimitDescription();
};

}  // namespace tolvarine
