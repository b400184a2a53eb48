// One entry of the orchestration roster: a local project folder taking part in cross-project work, what
// its last inspection found, and its own dependencies and completion gates.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectCompletionGate.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct OrchestrationProject {
    /// `gitStatus` of an entry never inspected.
    static constexpr std::string_view notInspectedStatus = "not inspected";
    /// `message` of an entry never inspected.
    static constexpr std::string_view addedMessage = "Project target added.";

    Uuid id;
    /// Absolute path of the project folder; at most one entry per path.
    std::string path;
    /// The last component of `path`, set once when the entry is added.
    std::string displayName;
    /// "currentVersion" of docs/project-metadata.json at the last inspection; absent when unreadable.
    std::optional<std::string> version;
    /// The trimmed output of the last inspection's status command.
    std::string gitStatus = std::string(notInspectedStatus);
    /// The commit HEAD named at the last inspection; absent when it did not resolve.
    std::optional<std::string> baselineRevision;
    std::int64_t docsIssueCount = 0;
    /// Whether the last inspection found a usable git repository.
    bool available = false;
    /// One-line outcome of the last inspection.
    std::string message = std::string(addedMessage);
    /// Ids of the roster entries this project depends on. Absent and empty are told apart.
    std::optional<std::vector<Uuid>> dependencyProjectIDs;
    std::optional<std::vector<CrossProjectCompletionGate>> completionGates;
    Date createdAt;
    Date updatedAt;

    /// `dependencyProjectIDs`, empty when absent.
    std::vector<Uuid> dependencies() const { return dependencyProjectIDs.value_or(std::vector<Uuid>{}); }
    /// `completionGates`, empty when absent.
    std::vector<CrossProjectCompletionGate> gates() const {
        return completionGates.value_or(std::vector<CrossProjectCompletionGate>{});
    }

    friend bool operator==(const OrchestrationProject&, const OrchestrationProject&) = default;
};

/// The four optional keys are written only when present.
void to_json(Json& out, const OrchestrationProject& project);
/// The nine other keys are required.
void from_json(const Json& in, OrchestrationProject& project);

}  // namespace tolvarine
