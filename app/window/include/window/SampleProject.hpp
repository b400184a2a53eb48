// The project a first start opens when there is nothing better: a small git repository with a program, a
// test and the governed documents, written on first use under the workbench's data folder from files
// compiled into the program, on which a task can be walked through from intake to closeout.
#pragma once

#include "state/WorkbenchEnvironment.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

class QSettings;

namespace tolvarine {

class ProcessRunning;

struct SampleProject {
    SampleProject() = delete;

    /// How a start opens the sample: the environment the hub starts from, the sample still to be written, if so,
    /// and what the status line says of why the sample is open, if the user is to be told.
    struct Start {
        WorkbenchEnvironment environment;
        std::optional<WorkbenchViewModel::ProjectToMake> toMake;
        std::optional<std::string> notice;
    };

    /// "Tolvarine/sample-project" under the data folder; absent when the environment names no data folder.
    static std::optional<std::string> folder(const WorkbenchEnvironment& environment);

    /// True when no remembered project folder exists and the current folder is the home folder, "/", or
    /// not inside a git work tree (or cannot be read): then the sample is a better start.
    static bool isNeeded(const QSettings& settings, const WorkbenchEnvironment& environment);

    /// The sample's folder, written first when it is not there: the files in a folder beside it, made a
    /// git repository with one commit when git can be run (by `runner`), then moved into place. Absent when it
    /// cannot be written, or when `stop` was requested before it was in place (its git is then ended, and nothing
    /// of it is left). Runs no program once the sample exists.
    static std::optional<std::string> ensure(const WorkbenchEnvironment& environment, ProcessRunning& runner,
                                             std::stop_token stop = {});

    /// Where the hub starts: `environment` itself when the sample is not needed (or has no folder); the same with the
    /// sample as its current folder when the sample is written already; else the sample to be written by the start's
    /// worker (ensure(), with a runner from `makeRunner`), which the hub then opens. When the sample is opened because
    /// the current folder lies in a bare repository, the notice says so and what to do
    /// (GitRepositoryProblem::startedInBareRepositoryMessage). Runs no program itself.
    static Start start(const QSettings& settings, WorkbenchEnvironment environment,
                       std::function<std::shared_ptr<ProcessRunning>()> makeRunner);
};

}  // namespace tolvarine
