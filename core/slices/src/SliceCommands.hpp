// How a slice runs one outside command and what its evidence and outcome are; shared by the local work
// of the slice kinds and the locked model tasks.
#pragma once

#include "foundation/ProcessRunning.hpp"
#include "slices/SliceOutcome.hpp"
#include "workflow/CommandEvidence.hpp"
#include "workflow/PromptMask.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::slicecommands {

struct SliceCommand {
    /// Arguments of "/usr/bin/env", the program first; or, with `executable`, the program's arguments.
    std::vector<std::string> words;
    /// Run directly instead of through "/usr/bin/env".
    std::optional<std::string> executable;
    std::optional<std::string> workingDirectory;
    std::optional<double> timeoutSeconds;
    std::int64_t outputLimit = 0;
    /// The prompt among the words: hidden in the command's text and masked in its output.
    const PromptMask* prompt = nullptr;
};

/// The evidence of one command: "Empty slice command." with exit code 127 and nothing started for an
/// empty one; the error's description (redacted) with 127 for one that cannot start; else the workbench's
/// one rule (`commandEvidence`), under which a command that timed out or was stopped never keeps exit 0.
CommandEvidence run(ProcessRunning& runner, const SliceCommand& command, std::stop_token stop);

/// Evidence of a command refused before launch: exit code 127 and the reason (redacted) as its summary.
CommandEvidence refused(std::string command, std::string_view reason);

/// Only an exit code of 0 passes; no exit code is a failure.
bool passed(const CommandEvidence& evidence);

/// The outcome of a slice of one command: succeeded when it passed, its summary unless blank (then
/// `defaultSummary`), `failureRisk` when it did not pass.
SliceOutcome oneCommandOutcome(CommandEvidence evidence, std::string_view defaultSummary, std::string_view failureRisk);

}  // namespace tolvarine::slicecommands
