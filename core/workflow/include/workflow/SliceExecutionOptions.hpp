// What the caller asks of one slice run: whether delegated Codex slices and verification commands really
// run, and how long each may take.
#pragma once

namespace tolvarine {

/// No JSON form: it lives for one run.
struct SliceExecutionOptions {
    bool executeDelegatedCodex = false;
    bool runVerificationCommands = false;
    /// Seconds each slice command may take.
    double timeoutSeconds = 0;

    friend bool operator==(const SliceExecutionOptions&, const SliceExecutionOptions&) = default;
};

}  // namespace tolvarine
