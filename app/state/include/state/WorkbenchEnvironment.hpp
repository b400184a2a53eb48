// What the state hub reads of the process it runs in: the environment variables, the home folder and
// the current folder, read once at launch and handed in as a value, so that tests give their own and
// nothing reads or changes the process's environment afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tolvarine {

struct WorkbenchEnvironment {
    /// The environment variables as they were at launch.
    std::map<std::string, std::string> variables;
    /// The user's home folder.
    std::string homeDirectory;
    /// The process's working folder; absent when it could not be read (deleted, unreadable).
    std::optional<std::string> currentDirectory;

    /// The running process's, read now.
    static WorkbenchEnvironment current();

    /// The variable's value, the empty text included; absent when it is not set.
    std::optional<std::string> variable(const std::string& name) const;

    /// The folder under which the per-project stores live: `XDG_DATA_HOME` when it is an absolute path,
    /// else ".local/share" in the home folder; absent when neither is known.
    std::optional<std::string> applicationSupportRoot() const;

    /// A folder below the home folder (".codex", ".claude.json").
    std::string inHome(const std::string& relativePath) const;

    friend bool operator==(const WorkbenchEnvironment&, const WorkbenchEnvironment&) = default;
};

}  // namespace tolvarine
