// Wraps a user's request in the one fixed prompt text: preamble, task header, request, every evidence
// item of the task's context pack, and the acceptance checklist.
#pragma once

#include "context/ContextPack.hpp"
#include "context/PromptAssembly.hpp"
#include "foundation/Dates.hpp"
#include "foundation/TaskRun.hpp"

#include <string>

namespace tolvarine {

class PromptAssembler {
public:
    /// Stamps assemblies with the system clock.
    PromptAssembler();
    /// Stamps assemblies with `clock`, which must outlive the assembler.
    explicit PromptAssembler(const Clock& clock) : m_clock(&clock) {}

    /// The prompt for `originalPrompt` (kept byte for byte: not trimmed, redacted or cut) with the
    /// task's header lines when a task is given and the pack's evidence in its order when a pack is
    /// given. Never fails.
    PromptAssembly assemble(const std::string& originalPrompt, const TaskRun* task,
                            const ContextPack* contextPack) const;

private:
    const Clock* m_clock;
};

}  // namespace tolvarine
