// The adapter's shared parts (running git and gh, the readers of their output) and the pull-request
// preview.
#include "review/GitHubPullRequestAdapter.hpp"

#include "OutputLines.hpp"
#include "PinnedGit.hpp"

#include "evidence/GitRepositoryProblem.hpp"
#include "foundation/Paths.hpp"
#include "foundation/ProgramLookup.hpp"
#include "foundation/Text.hpp"
#include "foundation/Url.hpp"
#include "review/GitHubPullRequestError.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

constexpr std::string_view scpPrefix = "git@github.com:";
constexpr std::string_view httpsPrefix = "https://";

bool failed(const ProcessResult& result) {
    return result.exitCode != 0 || result.timedOut || result.cancelled;
}

// What a failed git command of the preview says of the repository at `root`: one git will not read, or a bare
// one, in the words of GitRepositoryProblem; anything else, no usable repository.
GitHubPullRequestError repositoryError(const ProcessResult& failed, const std::filesystem::path& root) {
    auto problem = GitRepositoryProblem::of(failed, root);
    switch (problem.kind) {
        case GitRepositoryProblem::Kind::bareRepository:
        case GitRepositoryProblem::Kind::notTrusted:
        case GitRepositoryProblem::Kind::noCommits:
            return GitHubPullRequestError::repositoryState(std::move(problem.message));
        case GitRepositoryProblem::Kind::notRepository:
        case GitRepositoryProblem::Kind::unreadable:
            break;
    }
    return GitHubPullRequestError::notGitRepository();
}

// One run that a stop ends: nothing starts once the stop was asked for, and a stopped run is never read
// as a failure or a success of its command.
ProcessResult stoppable(ProcessRunning& runner, const std::string& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& projectRoot, const ProcessRunOptions& options,
                        std::stop_token stop) {
    if (stop.stop_requested()) throw GitHubPullRequestError::cancelled();
    auto result = runner.run(program, arguments, projectRoot.string(), options, std::move(stop));
    if (result.cancelled) throw GitHubPullRequestError::cancelled();
    return result;
}

// The two pieces of an "owner/name" path, dropping empty pieces; nothing for any other count.
std::optional<std::pair<std::string, std::string>> twoPieces(std::string_view path, bool splitOnce) {
    std::vector<std::string_view> pieces;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto piece = path.substr(0, slash);
        if (!piece.empty()) {
            pieces.push_back(piece);
            if (splitOnce && slash != std::string_view::npos) {
                // The rest after the first "/" that ends a piece is the second piece, slashes and all.
                if (const auto rest = path.substr(slash + 1); !rest.empty()) pieces.push_back(rest);
                break;
            }
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (pieces.size() != 2) return std::nullopt;
    return std::make_pair(std::string(pieces[0]), std::string(pieces[1]));
}

}  // namespace

GitHubPullRequestAdapter::GitHubPullRequestAdapter(std::shared_ptr<ProcessRunning> runner, std::string gitPath,
                                                   std::string ghPath, std::shared_ptr<const Clock> clock)
    : m_runner(std::move(runner)),
      m_gitPath(std::move(gitPath)),
      m_ghPath(std::move(ghPath)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

GitHubPullRequestAdapter GitHubPullRequestAdapter::withProgramsFrom(
    const std::map<std::string, std::string>& environment, std::shared_ptr<ProcessRunning> runner,
    std::shared_ptr<const Clock> clock) {
    return GitHubPullRequestAdapter(std::move(runner), ProgramLookup::gitPath(environment),
                                    ProgramLookup::gitHubCLIPath(environment), std::move(clock));
}

Date GitHubPullRequestAdapter::now() const {
    return m_clock->now();
}

ProcessResult GitHubPullRequestAdapter::runGit(const std::vector<std::string>& arguments,
                                               const std::filesystem::path& projectRoot, double timeoutSeconds,
                                               std::stop_token stop) const {
    auto words = review_detail::pinnedGitArguments({});
    words.insert(words.end(), arguments.begin(), arguments.end());
    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = gitOutputLimit;
    return stoppable(*m_runner, m_gitPath, words, projectRoot, options, std::move(stop));
}

ProcessResult GitHubPullRequestAdapter::runGH(const std::vector<std::string>& arguments,
                                              const std::filesystem::path& projectRoot, double timeoutSeconds,
                                              std::int64_t outputLimit, std::optional<std::string> standardInput,
                                              std::stop_token stop) const {
    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = outputLimit;
    options.standardInput = std::move(standardInput);
    return stoppable(*m_runner, m_ghPath, arguments, projectRoot, options, std::move(stop));
}

std::string GitHubPullRequestAdapter::firstLine(std::string_view text) {
    const auto lines = review_detail::nonEmptyLines(text);
    return lines.empty() ? std::string() : trimmed(lines.front());
}

std::optional<GitHubRepositoryIdentity> GitHubPullRequestAdapter::repositoryIdentity(std::string_view remote) {
    const auto text = trimmed(remote);
    std::string_view rest = text;
    if (rest.ends_with(".git")) rest.remove_suffix(4);
    const auto identity = [](const std::optional<std::pair<std::string, std::string>>& pieces)
        -> std::optional<GitHubRepositoryIdentity> {
        if (!pieces) return std::nullopt;
        return GitHubRepositoryIdentity::make(gitHubHost, pieces->first, pieces->second);
    };
    if (rest.starts_with(scpPrefix)) return identity(twoPieces(rest.substr(scpPrefix.size()), true));

    // A URL: the scheme and the host are compared as written, so "HTTPS://" or "GitHub.com" is refused.
    if (!rest.starts_with(httpsPrefix) || !Url::parse(rest)) return std::nullopt;
    auto afterScheme = rest.substr(httpsPrefix.size());
    const auto authorityEnd = afterScheme.find_first_of("/?#");
    auto authority = afterScheme.substr(0, authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    if (authority != gitHubHost) return std::nullopt;
    auto path = authorityEnd == std::string_view::npos ? std::string_view{} : afterScheme.substr(authorityEnd);
    path = path.substr(0, path.find_first_of("?#"));
    return identity(twoPieces(path, false));
}

bool GitHubPullRequestAdapter::isValidBranchName(std::string_view name) {
    // git's rules for a branch name (git check-ref-format --branch), and no leading "-", which a command
    // would read as an option.
    if (name.empty() || name.starts_with('-') || name.starts_with('/') || name.ends_with('/') || name.ends_with('.') ||
        name == "@" || contains(name, "..") || contains(name, "//") || contains(name, "@{")) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view(" ~^:?*[\\").find(c) != std::string_view::npos) {
            return false;
        }
    }
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto component = rest.substr(0, rest.find('/'));
        if (component.starts_with('.') || component.ends_with(".lock")) return false;
        rest.remove_prefix(std::min(rest.size(), component.size() + 1));
    }
    return true;
}

GitHubPullRequestPreflight GitHubPullRequestAdapter::preflight(const std::filesystem::path& projectRoot,
                                                               std::string_view title, std::string_view body,
                                                               const std::optional<std::string>& baseBranch,
                                                               std::stop_token stop) const {
    auto base = baseBranch ? trimmed(*baseBranch) : std::string();
    if (base.empty()) base = "main";
    if (!isValidBranchName(base)) throw GitHubPullRequestError::invalidBaseBranch();

    GitHubPullRequestPreflight preview;
    const auto remote = runGit({"remote", "get-url", "origin"}, projectRoot, gitTimeoutSeconds, stop);
    if (failed(remote)) {
        // A repository git reads whose remotes name no origin; git's exit code for that has changed over
        // its versions, the list of remotes has not.
        const auto remotes = runGit({"remote"}, projectRoot, gitTimeoutSeconds, stop);
        const auto names = review_detail::nonEmptyLines(remotes.stdout);
        if (!failed(remotes) &&
            std::none_of(names.begin(), names.end(), [](std::string_view name) { return trimmed(name) == "origin"; })) {
            throw GitHubPullRequestError::noOrigin();
        }
        throw repositoryError(remote, projectRoot);
    }
    preview.remoteURL = firstLine(remote.stdout);
    const auto identity = repositoryIdentity(preview.remoteURL);
    if (!identity) throw GitHubPullRequestError::unsupportedRemote();
    preview.repository = *identity;

    // git pushes to the origin's push addresses, not to the fetch address read above: a "pushurl" or a
    // "pushInsteadOf" rule in the configuration would send an approved push to another repository. git
    // prints the addresses a push would use, its rewriting rules applied; each must be this repository.
    const auto pushes =
        runGit({"remote", "get-url", "--push", "--all", "origin"}, projectRoot, gitTimeoutSeconds, stop);
    if (failed(pushes)) throw repositoryError(pushes, projectRoot);
    const auto pushAddresses = review_detail::nonEmptyLines(pushes.stdout);
    if (pushAddresses.empty() || pushes.stdout.ends_with(ProcessResult::truncatedMarker) ||
        !std::all_of(pushAddresses.begin(), pushAddresses.end(),
                     [&](std::string_view address) { return repositoryIdentity(address) == identity; })) {
        throw GitHubPullRequestError::pushRemoteMismatch();
    }

    const auto branch = runGit({"branch", "--show-current"}, projectRoot, gitTimeoutSeconds, stop);
    if (failed(branch)) throw GitHubPullRequestError::detachedHead();
    preview.headBranch = firstLine(branch.stdout);
    if (preview.headBranch.empty()) throw GitHubPullRequestError::detachedHead();
    // The branch's name goes into the push and into gh's commands as the base's does.
    if (!isValidBranchName(preview.headBranch)) throw GitHubPullRequestError::invalidHeadBranch();

    const auto head = runGit({"rev-parse", "HEAD"}, projectRoot, gitTimeoutSeconds, stop);
    // On a named branch, a HEAD git cannot read is a branch without a commit yet.
    if (failed(head) && !head.timedOut) {
        throw GitHubPullRequestError::repositoryState(GitRepositoryProblem::noCommits().message);
    }
    preview.headSHA = failed(head) ? std::string() : firstLine(head.stdout);
    if (preview.headSHA.empty()) throw GitHubPullRequestError::notGitRepository();

    const auto status =
        runGit({"status", "--porcelain", "--untracked-files=normal"}, projectRoot, gitTimeoutSeconds, stop);
    if (failed(status)) throw repositoryError(status, projectRoot);
    if (!trimmed(status.stdout).empty()) throw GitHubPullRequestError::dirtyWorkingTree();

    preview.baseBranch = base;
    preview.commitRange = base + ".." + preview.headSHA;
    // "--end-of-options" and "--" around the range: it is never read as an option or a path.
    const auto log =
        runGit({"log", "--format=%h%x09%s", "--max-count=20", "--end-of-options", preview.commitRange, "--"},
               projectRoot, gitTimeoutSeconds, stop);
    // A cut log would put the runner's marker among the subjects: it counts as a failed log.
    if (!failed(log) && !log.stdout.ends_with(ProcessResult::truncatedMarker)) {
        for (const auto line : review_detail::nonEmptyLines(log.stdout)) preview.commitSummary.emplace_back(line);
    }
    preview.title = std::string(title);
    preview.body = std::string(body);
    preview.workingTreeClean = true;
    return GitHubPullRequestPreflight::sanitized(std::move(preview));
}

}  // namespace tolvarine
