// The per-project values a state hub starts from: the project folder and the default records of a fresh
// task for it, the status line, the prompt and whether the hub starts busy.
#pragma once

#include "context/ContextPack.hpp"
#include "foundation/TaskRun.hpp"
#include "sync/SyncRecord.hpp"
#include "workflow/DocsGovernanceIssue.hpp"
#include "workflow/VerificationReport.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct WorkbenchStartValues {
    /// The project folder, absolute and standardised with links resolved.
    std::string selectedProjectPath;
    TaskRun taskRun;
    ContextPack contextPack;
    VerificationReport verificationReport;
    std::vector<SyncRecord> syncRecords;
    std::vector<DocsGovernanceIssue> docsIssues;
    std::string statusMessage;
    std::string taskPrompt;
    /// True holds a busy claim that nothing releases (a hub that must refuse what waits for idleness).
    bool isBusy = false;

    friend bool operator==(const WorkbenchStartValues&, const WorkbenchStartValues&) = default;
};

}  // namespace tolvarine
