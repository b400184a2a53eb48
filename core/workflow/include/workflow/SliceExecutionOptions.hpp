// What the caller asks of one slice run: whether delegated Codex slices and model tasks really run,
// whether verification commands run, and how long each agent or test command may take.
#pragma once

#include "foundation/Json.hpp"

namespace tolvarine {

struct SliceExecutionOptions {
    /// Whether slices may start model work: an implementation slice's delegated Codex run and every
    /// locked model task.
    bool executeDelegatedCodex = false;
    /// Whether tests and docs slices run their verification work.
    bool runVerificationCommands = false;
    /// Seconds each delegated Codex run, tests command and Codex or Claude Code model task may take.
    double timeoutSeconds = 0;

    friend bool operator==(const SliceExecutionOptions&, const SliceExecutionOptions&) = default;
};

/// Exactly the three keys, all required when read.
void to_json(Json& out, const SliceExecutionOptions& options);
void from_json(const Json& in, SliceExecutionOptions& options);

}  // namespace tolvarine
