/*
 * Decides at start whether to open a bundled sample project, and makes that sample if it does not
 * exist yet. start asks isNeeded, then either points the environment at the existing folder or
 * returns a job that runs ensure later under a stop token. ensure fills a ".partial" folder, tries
 * to commit it with git and renames it into place, so the final folder's existence is what marks
 * the sample as made.
 */
#include "window/SampleProject.hpp"

#include "codex/DelegatedCodexAdapter.hpp"
#include "evidence/GitRepositoryProblem.hpp"
#include "foundation/Paths.hpp"
#include "foundation/ProcessRunner.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QDirIterator>
#include <QFile>
#include <QSettings>

#include <filesystem>
#include <system_error>

namespace tolvarine {
namespace {

constexpr const char* resourceRoot = ":/sample-project";

bool copyResources(const std::filesystem::path& target) {
    QDirIterator files(QString::fromLatin1(resourceRoot), QDir::Files, QDirIterator::Subdirectories);
    // Missing resources simply yield no files, which would look like success; this turns an empty
    // copy into a failure.
    bool any = false;
    while (files.hasNext()) {
        const QString source = files.next();
        // The root has 16 characters and the slash one more, so ":/sample-project/src/a.txt" is
        // cut at 17 to "src/a.txt".
        const auto relative = source.mid(static_cast<qsizetype>(std::string_view(resourceRoot).size()) + 1);
        const auto destination = target / relative.toStdString();
        std::error_code error;
        std::filesystem::create_directories(destination.parent_path(), error);
        QFile in(source);
        QFile out(QString::fromStdString(destination.string()));
        if (error || !in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
        if (out.write(in.readAll()) < 0) return false;
        any = true;
    }
    return any;
}

bool runGit(ProcessRunning& runner, const std::filesystem::path& folder, std::vector<std::string> words,
            std::stop_token stop) {
    if (stop.stop_requested()) return false;
    // {"add", "-A"} becomes git -C folder add -A. Run through env, git is looked up on the PATH.
    words.insert(words.begin(), {"git", "-C", folder.string()});
    ProcessRunOptions options;
    options.timeoutSeconds = 20;
    try {
        // The stop is asked about again because it may have come during a run that still ended
        // with 0.
        return runner.run("/usr/bin/env", words, std::nullopt, options, stop).exitCode == 0 && !stop.stop_requested();
    } catch (const std::exception&) {
        // A run that throws counts as a failed one, so callers can chain calls with &&.
        return false;
    }
}

}  // namespace

std::optional<std::string> SampleProject::folder(const WorkbenchEnvironment& environment) {
    const auto root = environment.applicationSupportRoot();
    if (!root) return std::nullopt;
    return (std::filesystem::path(*root) / "Tolvarine" / "sample-project").string();
}

bool SampleProject::isNeeded(const QSettings& settings, const WorkbenchEnvironment& environment) {
    const QVariant remembered = settings.value(QString::fromLatin1(WorkbenchViewModel::lastProjectPathKey.data()));
    // A remembered project counts only while its folder still exists; a deleted one falls through
    // to the checks below.
    if (remembered.typeId() == QMetaType::QString && !remembered.toString().isEmpty() &&
        isDirectory(remembered.toString().toStdString())) {
        return false;
    }
    if (!environment.currentDirectory || !isDirectory(*environment.currentDirectory)) return true;
    const auto current = resolvedPath(*environment.currentDirectory);
    if (current == "/") return true;
    // Both sides are resolved, so a home reached through a symbolic link still matches. Root and
    // home ask for the sample even if they lie inside a repository, as the git check comes after.
    if (!environment.homeDirectory.empty() && current == resolvedPath(environment.homeDirectory)) return true;
    return !DelegatedCodexAdapter::isInsideGitRepository(current);
}

std::optional<std::string> SampleProject::ensure(const WorkbenchEnvironment& environment, ProcessRunning& runner,
                                                 std::stop_token stop) {
    const auto target = folder(environment);
    if (!target) return std::nullopt;
    // An existing sample is returned untouched, with whatever the user has changed in it.
    if (isDirectory(*target)) return target;

    // Written beside its place and moved there whole, so that a start stopped halfway leaves no half sample.
    const std::filesystem::path staging = *target + ".partial";
    std::error_code error;
    // Clears what an interrupted start may have left; a missing folder is no error.
    std::filesystem::remove_all(staging, error);
    std::filesystem::create_directories(staging, error);
    if (error || !copyResources(staging)) {
        std::filesystem::remove_all(staging, error);
        return std::nullopt;
    }
    // Without git the sample is still a project, only not a repository.
    if (runGit(runner, staging, {"init", "-q", "-b", "main"}, stop) && runGit(runner, staging, {"add", "-A"}, stop)) {
        // The identity is passed along so that the commit needs no git configuration, and signing
        // and the pre-commit hook are switched off so that neither can hold it up. The result is
        // ignored, since the sample is usable without a commit.
        runGit(runner, staging,
               {"-c", "user.name=Tolvarine", "-c", "user.email=sample@tolvarine.invalid", "-c", "commit.gpgsign=false",
                "commit", "-q", "--no-verify", "-m", "Greeting sample"},
               stop);
    }
    // Stopped halfway (the window closed), the sample is written whole at the next start.
    if (stop.stop_requested()) {
        std::filesystem::remove_all(staging, error);
        return std::nullopt;
    }
    // Both paths share a parent folder, so this is a plain rename and not a copy.
    std::filesystem::rename(staging, *target, error);
    if (error) {
        std::filesystem::remove_all(staging, error);
        // The rename also fails when another start has put a filled sample there meanwhile, and
        // that one is then used.
        return isDirectory(*target) ? target : std::nullopt;
    }
    return target;
}

SampleProject::Start SampleProject::start(const QSettings& settings, WorkbenchEnvironment environment,
                                          std::function<std::shared_ptr<ProcessRunning>()> makeRunner) {
    const auto sample = folder(environment);
    if (!sample || !isNeeded(settings, environment)) return {std::move(environment), std::nullopt, std::nullopt};
    // A bare repository is a project's history without its files: the user meant its work tree.
    std::optional<std::string> notice;
    // The notice goes with both results below, whether the sample exists or is still to be made.
    if (environment.currentDirectory && GitRepositoryProblem::bareRepositoryAround(*environment.currentDirectory)) {
        notice = std::string(GitRepositoryProblem::startedInBareRepositoryMessage);
    }
    if (isDirectory(*sample)) {
        environment.currentDirectory = *sample;
        return {std::move(environment), std::nullopt, std::move(notice)};
    }
    // Its git runs take longer than a frame: the window is shown meanwhile.
    auto make = [environment, makeRunner = std::move(makeRunner)](std::stop_token stop) {
        // The runner is created only when the job runs; without a factory it is a real
        // ProcessRunner.
        const auto runner = makeRunner ? makeRunner() : std::make_shared<ProcessRunner>();
        return ensure(environment, *runner, std::move(stop)).has_value();
    };
    // The current directory stays as it was here; the sample's path travels in the job. The job
    // holds its own copy of the environment, so moving this one out is fine.
    return {std::move(environment), WorkbenchViewModel::ProjectToMake{*sample, std::move(make)}, std::move(notice)};
}

}  // namespace tolvarine
