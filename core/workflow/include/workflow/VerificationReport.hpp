// The result of one local verification of a task (or of a delegated agent run): the commands run, the
// checks left out, the documentation, version, git and remote status, and the risks that remain.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "workflow/CommandEvidence.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct VerificationReport {
    Uuid id;
    Uuid taskID;
    /// In the order they ran.
    std::vector<CommandEvidence> commands;
    /// One sentence per check that was not run, in the order the decisions were taken.
    std::vector<std::string> skippedChecks;
    /// "ok", or the number of documentation issues followed by " issue(s)".
    std::string docsStatus;
    /// The project version, or "unknown".
    std::string versionStatus;
    std::string gitStatus;
    std::string remoteStatus;
    std::vector<std::string> residualRisks;
    Date createdAt;

    friend bool operator==(const VerificationReport&, const VerificationReport&) = default;
};

/// Every key is written, and every key is required when reading: a document without one does not decode.
void to_json(Json& out, const VerificationReport& report);
void from_json(const Json& in, VerificationReport& report);

}  // namespace tolvarine
