// The project a first start opens when there is nothing better: a small git repository with a program, a
// test and the governed documents, written on first use under the workbench's data folder from files
// compiled into the program, on which a task can be walked through from intake to closeout.
#pragma once

#include "state/WorkbenchEnvironment.hpp"

#include <optional>
#include <string>

class QSettings;

namespace tolvarine {

struct SampleProject {
    SampleProject() = delete;

    /// "Tolvarine/sample-project" under the data folder; absent when the environment names no data folder.
    static std::optional<std::string> folder(const WorkbenchEnvironment& environment);

    /// True when no remembered project folder exists and the current folder is the home folder, "/", or
    /// not inside a git work tree (or cannot be read): then the sample is a better start.
    static bool isNeeded(const QSettings& settings, const WorkbenchEnvironment& environment);

    /// The sample's folder, written first when it is not there: the files in a folder beside it, made a
    /// git repository with one commit when git can be run, then moved into place. Absent when it cannot
    /// be written. Runs no program once the sample exists.
    static std::optional<std::string> ensure(const WorkbenchEnvironment& environment);

    /// The environment the hub starts from: `environment` itself, or, when the sample is needed and can be
    /// written, the same with the sample as its current folder.
    static WorkbenchEnvironment startEnvironment(const QSettings& settings, WorkbenchEnvironment environment);
};

}  // namespace tolvarine
