// The core's general error: refused stage moves, failed commands, database failures, a missing Codex program.
#pragma once

#include "foundation/TaskRunState.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace tolvarine {

class TolvarineError : public std::runtime_error {
public:
    enum class Kind { invalidTransition, commandFailed, sqlite, missingCodexBinary };

    static TolvarineError invalidTransition(TaskRunState from, TaskRunState to);
    /// `message` is the whole description, unchanged.
    static TolvarineError commandFailed(std::string message);
    /// `message` is the whole description: the database's message or one of the store's own texts.
    static TolvarineError sqlite(std::string message);
    static TolvarineError missingCodexBinary(std::string path);

    Kind kind() const { return m_kind; }
    /// The carried message or path; empty for invalidTransition.
    const std::string& payload() const { return m_payload; }
    std::optional<TaskRunState> from() const { return m_from; }
    std::optional<TaskRunState> to() const { return m_to; }
    /// The description (same text as what()).
    std::string description() const { return what(); }

    friend bool operator==(const TolvarineError& left, const TolvarineError& right) {
        return left.m_kind == right.m_kind && left.m_payload == right.m_payload && left.m_from == right.m_from &&
               left.m_to == right.m_to;
    }

private:
    TolvarineError(Kind kind, std::string description, std::string payload, std::optional<TaskRunState> from,
                   std::optional<TaskRunState> to);

    Kind m_kind;
    std::string m_payload;
    std::optional<TaskRunState> m_from;
    std::optional<TaskRunState> m_to;
};

}  // namespace tolvarine
