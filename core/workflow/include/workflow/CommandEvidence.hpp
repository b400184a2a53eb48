// The record of one local command the workbench ran (its command line, exit status and a short excerpt of
// its output, never the raw output), and the one rule that turns a process result into it.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/ProcessResult.hpp"
#include "foundation/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

class PromptMask;

struct CommandEvidence {
    /// User-perceived characters of output a summary keeps before its truncation marker.
    static constexpr std::size_t summaryCharacterLimit = 1'200;
    /// Ends the summary of a command whose time-out fired.
    static constexpr std::string_view timedOutMarker = "\n[timed out]";
    /// Ends the summary of a command that the caller stopped before it ended by itself.
    static constexpr std::string_view stoppedMarker = "\n[stopped]";

    Uuid id;
    /// The words of the command joined with single spaces, without quoting.
    std::string command;
    /// Absent when no status is known, which every reader counts as a failure.
    std::optional<std::int32_t> exitCode;
    std::string summary;
    Date ranAt;

    friend bool operator==(const CommandEvidence&, const CommandEvidence&) = default;
};

/// `exitCode` is written only when present; every other key always.
void to_json(Json& out, const CommandEvidence& evidence);
/// `id`, `command`, `summary` and `ranAt` are required; `exitCode` may be missing or null.
void from_json(const Json& in, CommandEvidence& evidence);

/// The evidence of one finished run, with a fresh id, made at `ranAt`. The summary is the output
/// streams that are not blank (untrimmed, standard output first) joined with a line feed, passed through
/// the secret redactor, followed by `timedOutMarker` after a time-out (else `stoppedMarker` after a
/// stop), trimmed and cut to `summaryCharacterLimit` characters followed by "\n[excerpt truncated]". The
/// command is the result's words joined with spaces, redacted. A run that timed out or was stopped keeps
/// its exit code only when that is not 0: a child that exits 0 on being stopped did not finish its work,
/// so its evidence must never read as a pass.
CommandEvidence commandEvidence(const ProcessResult& from, Date ranAt = currentDate());

/// The same rule for a command that was given a prompt: each word of the command that is the prompt is
/// shown as "[prompt redacted]", and each output stream has the prompt's echoes masked (`PromptMask`)
/// before anything else is done to it.
CommandEvidence commandEvidence(const ProcessResult& from, const PromptMask& prompt, Date ranAt = currentDate());

}  // namespace tolvarine
