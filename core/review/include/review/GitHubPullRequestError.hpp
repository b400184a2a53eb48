// The one error of the GitHub operations: every refusal and failure of a remote action, with the text
// the user is shown.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvarine {

class GitHubPullRequestError : public std::runtime_error {
public:
    enum class Kind {
        commandFailed,
        notGitRepository,
        unsupportedRemote,
        detachedHead,
        dirtyWorkingTree,
        approvalMismatch,
        headMoved,
        pullRequestUnavailable,
        invalidBaseBranch,
        invalidHeadBranch,
        pushRemoteMismatch,
        cancelled,
        noOrigin,
        repositoryState,
    };

    /// The description is `message` itself.
    static GitHubPullRequestError commandFailed(std::string message);
    static GitHubPullRequestError notGitRepository();
    static GitHubPullRequestError unsupportedRemote();
    static GitHubPullRequestError detachedHead();
    static GitHubPullRequestError dirtyWorkingTree();
    static GitHubPullRequestError approvalMismatch();
    /// The working copy is on the pull request's branch, but HEAD is no longer the commit the pull request
    /// was pushed with (a commit made since): says how the pull request takes it.
    static GitHubPullRequestError headMoved();
    static GitHubPullRequestError pullRequestUnavailable();
    /// A base branch that git would not take as a branch name, or that a command would read as an option.
    static GitHubPullRequestError invalidBaseBranch();
    /// A current branch that git would not take as a branch name, or that a command would read as an option.
    static GitHubPullRequestError invalidHeadBranch();
    /// The origin remote pushes (through a push address or a rewriting rule of git's configuration)
    /// somewhere other than the GitHub repository it fetches from.
    static GitHubPullRequestError pushRemoteMismatch();
    /// The caller stopped the operation before it finished.
    static GitHubPullRequestError cancelled();
    /// The repository has no remote named origin: says how to add the GitHub repository as one.
    static GitHubPullRequestError noOrigin();
    /// The repository is in a state git cannot make a pull request from (a GitRepositoryProblem): the
    /// description is `message`, which says what to do.
    static GitHubPullRequestError repositoryState(std::string message);

    Kind kind() const { return m_kind; }
    /// The user-visible text (the same as what()).
    std::string errorDescription() const { return what(); }

    /// Equal cases, and for commandFailed equal messages.
    friend bool operator==(const GitHubPullRequestError& left, const GitHubPullRequestError& right) {
        return left.m_kind == right.m_kind && std::string_view(left.what()) == std::string_view(right.what());
    }

private:
    GitHubPullRequestError(Kind kind, std::string description);

    Kind m_kind;
};

}  // namespace tolvarine
