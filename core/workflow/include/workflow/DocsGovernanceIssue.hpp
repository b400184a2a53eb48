// One finding of the documentation governance check: the project-relative path it is about and why.
#pragma once

#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

struct DocsGovernanceIssue {
    /// As it was listed; "docs/project-metadata.json" for a problem of the metadata file.
    std::string path;
    std::string message;

    friend bool operator==(const DocsGovernanceIssue&, const DocsGovernanceIssue&) = default;
};

/// Both keys are written and required.
void to_json(Json& out, const DocsGovernanceIssue& issue);
void from_json(const Json& in, DocsGovernanceIssue& issue);

}  // namespace tolvarine
