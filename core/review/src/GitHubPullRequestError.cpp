/*
 * Builds the errors that the pull-request code throws, each pairing a kind with a message. The
 * adapter throws what a factory returns, and callers tell cases apart by the kind rather than the
 * text: createPullRequest turns a cancelled push into a result and rethrows other errors of this
 * type. Two factories take their message from the caller, the others carry a fixed one.
 */
#include "review/GitHubPullRequestError.hpp"

namespace tolvarine {

GitHubPullRequestError::GitHubPullRequestError(Kind kind, std::string description)
    : std::runtime_error(std::move(description)), m_kind(kind) {}

GitHubPullRequestError GitHubPullRequestError::commandFailed(std::string message) {
    return {Kind::commandFailed, std::move(message)};
}

GitHubPullRequestError GitHubPullRequestError::notGitRepository() {
    return {Kind::notGitRepository, "The selected project is not a usable Git repository."};
}

GitHubPullRequestError GitHubPullRequestError::unsupportedRemote() {
    return {Kind::unsupportedRemote, "Only a GitHub origin remote is supported in this release."};
}

GitHubPullRequestError GitHubPullRequestError::detachedHead() {
    return {Kind::detachedHead, "Pull request creation requires a named local branch."};
}

GitHubPullRequestError GitHubPullRequestError::dirtyWorkingTree() {
    return {Kind::dirtyWorkingTree, "Commit or otherwise resolve local changes before preparing a pull request."};
}

// Covers more than a consumed approval: validateCurrentHEAD also throws it when the origin or the
// current branch differs from the record, or when git cannot read them.
GitHubPullRequestError GitHubPullRequestError::approvalMismatch() {
    return {Kind::approvalMismatch,
            "The one-time remote approval is missing, consumed, or no longer matches the current intent."};
}

// Thrown only after repository and branch have matched the record, so pushing the new commit is
// the way on.
GitHubPullRequestError GitHubPullRequestError::headMoved() {
    return {Kind::headMoved,
            "HEAD has moved since the branch was pushed to the pull request. Prepare a new preview and approve Push + "
            "Create to push it to the same pull request, then try again."};
}

// checkRecordIntent throws this for a record without a number, and also when the intent's kind,
// repository, branches or commit differ from what is expected.
GitHubPullRequestError GitHubPullRequestError::pullRequestUnavailable() {
    return {Kind::pullRequestUnavailable, "The pull request number is unavailable."};
}

GitHubPullRequestError GitHubPullRequestError::invalidBaseBranch() {
    return {Kind::invalidBaseBranch, "The base branch is not a valid branch name."};
}

GitHubPullRequestError GitHubPullRequestError::invalidHeadBranch() {
    return {Kind::invalidHeadBranch, "The current branch is not a valid branch name."};
}

GitHubPullRequestError GitHubPullRequestError::pushRemoteMismatch() {
    return {Kind::pushRemoteMismatch,
            "The origin remote pushes somewhere other than the GitHub repository it fetches from; nothing is pushed "
            "until its push address is that repository."};
}

// The kind matters here: createPullRequest reads it to mark a result as cancelled instead of
// failed.
GitHubPullRequestError GitHubPullRequestError::cancelled() {
    return {Kind::cancelled, "The GitHub operation was cancelled."};
}

GitHubPullRequestError GitHubPullRequestError::noOrigin() {
    return {Kind::noOrigin,
            "The project has no origin remote: add its GitHub repository with git remote add origin "
            "https://github.com/owner/name.git, then prepare the preview again."};
}

GitHubPullRequestError GitHubPullRequestError::repositoryState(std::string message) {
    return {Kind::repositoryState, std::move(message)};
}

}  // namespace tolvarine
