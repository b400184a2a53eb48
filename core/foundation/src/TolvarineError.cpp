/*
 * Builds the error values that carry a kind, a readable description, a payload and two optional
 * task states. The factories compose the description, which what() returns, and keep the bare
 * message or path as the payload. An invalid transition instead has an empty payload and fills
 * both states.
 */
#include "foundation/TolvarineError.hpp"

namespace tolvarine {

TolvarineError::TolvarineError(Kind kind, std::string description, std::string payload,
                               std::optional<TaskRunState> from, std::optional<TaskRunState> to)
    : std::runtime_error(std::move(description)), m_kind(kind), m_payload(std::move(payload)), m_from(from), m_to(to) {}

TolvarineError TolvarineError::invalidTransition(TaskRunState from, TaskRunState to) {
    return TolvarineError(Kind::invalidTransition,
                          "Invalid task transition from " + enumString(from) + " to " + enumString(to) + ".", {}, from,
                          to);
}

TolvarineError TolvarineError::commandFailed(std::string message) {
    // Copied first because both constructor arguments are moved from; moving message twice would
    // leave one of them without the text.
    auto description = message;
    return TolvarineError(Kind::commandFailed, std::move(description), std::move(message), std::nullopt, std::nullopt);
}

TolvarineError TolvarineError::sqlite(std::string message) {
    auto description = message;
    return TolvarineError(Kind::sqlite, std::move(description), std::move(message), std::nullopt, std::nullopt);
}

TolvarineError TolvarineError::missingCodexBinary(std::string path) {
    return TolvarineError(Kind::missingCodexBinary, "Codex binary was not found at " + path + ".", path, std::nullopt,
                          std::nullopt);
}

}  // namespace tolvarine
