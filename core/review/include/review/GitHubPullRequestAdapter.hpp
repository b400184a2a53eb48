// Runs git and the GitHub command-line client gh for every GitHub operation of the review road: the
// pull-request preview, push and creation, review-comment synchronisation and check refresh. Each
// operation that touches the remote first proves that it does exactly what a one-time approval allowed.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "review/CheckRunSummary.hpp"
#include "review/ConsumedRemoteActionApproval.hpp"
#include "review/DiffReviewAnchorResolution.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/GitHubPullRequestPreflight.hpp"
#include "review/GitHubRepositoryIdentity.hpp"
#include "review/PullRequestCommentSyncResult.hpp"
#include "review/PullRequestCreationResult.hpp"
#include "review/PullRequestRecord.hpp"
#include "review/RemoteActionIntent.hpp"
#include "review/RemoteReviewComment.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {

/// Keeps no state between calls: several operations may run at once, each with its own processes. Every
/// operation throws the runner's own error when git or gh cannot be started, except where said.
class GitHubPullRequestAdapter {
public:
    static constexpr std::string_view gitHubHost = "github.com";

    static constexpr double gitTimeoutSeconds = 30;
    static constexpr double pushTimeoutSeconds = 120;
    static constexpr double createTimeoutSeconds = 120;
    static constexpr double viewTimeoutSeconds = 60;
    static constexpr double commentsTimeoutSeconds = 90;
    static constexpr double checksTimeoutSeconds = 90;
    static constexpr std::int64_t gitOutputLimit = 24'000;
    static constexpr std::int64_t ghOutputLimit = 8'000;
    static constexpr std::int64_t commentsOutputLimit = 120'000;
    static constexpr std::int64_t checksOutputLimit = 64'000;

    static constexpr std::string_view pushFailedMessage =
        "Branch push failed; no pull request was created and no remote cleanup was attempted.";
    static constexpr std::string_view createFailedMessage =
        "The branch was pushed, but pull request creation failed. Retry requires a new approval; the remote branch "
        "was retained.";
    static constexpr std::string_view readBackFailedMessage =
        "The branch and pull request were submitted, but the normalized pull request record could not be read. "
        "Refresh requires a new approval.";
    static constexpr std::string_view createdMessage = "Pull request created.";
    /// gh refused a second pull request because the branch has an open one into the same base: the push
    /// went to it, and the record is that pull request's.
    static constexpr std::string_view pushedToOpenPullRequestMessage =
        "The branch was pushed to its open pull request.";
    static constexpr std::string_view commentRefreshFailedMessage = "GitHub review comment refresh failed.";
    static constexpr std::string_view publicationFailedMessage =
        "GitHub review publication failed without changing local comment state.";
    static constexpr std::string_view checksFailedMessage = "GitHub check status refresh failed.";
    static constexpr std::string_view accountLookupFailedMessage =
        "The signed-in GitHub account could not be read, so no comment was recognised as published here.";
    static constexpr std::string_view pushCancelledMessage =
        "The push was cancelled; the branch may have reached the remote, no pull request was created and no remote "
        "cleanup was attempted. Retry requires a new approval.";
    static constexpr std::string_view createCancelledMessage =
        "The branch was pushed, but pull request creation was cancelled, so a pull request may or may not exist. "
        "Retry requires a new approval; the remote branch was retained.";
    static constexpr std::string_view readBackCancelledMessage =
        "The branch and pull request were submitted, but reading the pull request back was cancelled. Refresh "
        "requires a new approval.";

    /// `gitPath` and `ghPath` are used as given, never looked up. `clock` stamps records (the system clock
    /// when null).
    GitHubPullRequestAdapter(std::shared_ptr<ProcessRunning> runner, std::string gitPath, std::string ghPath,
                             std::shared_ptr<const Clock> clock = nullptr);

    /// The adapter with git and gh where the workbench finds them in `environment` (ProgramLookup's
    /// `gitPath` and `gitHubCLIPath`).
    static GitHubPullRequestAdapter withProgramsFrom(const std::map<std::string, std::string>& environment,
                                                     std::shared_ptr<ProcessRunning> runner,
                                                     std::shared_ptr<const Clock> clock = nullptr);

    const std::string& gitPath() const { return m_gitPath; }
    const std::string& ghPath() const { return m_ghPath; }

    // Every operation takes a stop token: a stop ends the running command's process group at once, runs
    // no further command, and the operation throws GitHubPullRequestError::cancelled (createPullRequest
    // returns a record marked cancelled instead once its push has started).

    /// The local preview of a pull request from the live working copy: the GitHub origin, whose every
    /// push address (after git's rewriting rules) must be that same repository, the current branch, the
    /// head commit, a clean tree and at most 20 commits of base..head. Throws GitHubPullRequestError
    /// (invalidBaseBranch before any command runs, then noOrigin, notGitRepository, unsupportedRemote,
    /// pushRemoteMismatch, detachedHead, invalidHeadBranch, dirtyWorkingTree, cancelled, and repositoryState for a
    /// repository git refuses to read, a bare one, or a branch without a commit); a log that fails or is cut gives
    /// an empty summary. Never pushes and never runs gh.
    GitHubPullRequestPreflight preflight(const std::filesystem::path& projectRoot, std::string_view title,
                                         std::string_view body, const std::optional<std::string>& baseBranch,
                                         std::stop_token stop = {}) const;

    /// Pushes the approved branch, under its own name, and creates one pull request. Throws
    /// approvalMismatch unless the authorization, the approved preview and the live repository all give
    /// `intent`, the preview's errors (so also when the origin's push address leads elsewhere),
    /// GitHubPullRequestError::commandFailed when gh is not executable, and cancelled; all of these before
    /// anything is pushed. After the push has started nothing is thrown: a failure of gh, even one that
    /// cannot start, returns the record as pushed with the pull request pending, a stop returns the record
    /// marked cancelled, and a pull request read back with another head branch counts as unreadable. When gh
    /// does not create the pull request and shows an open one of the branch into the approved base (gh
    /// refuses a second one), the record is that pull request, which the push updated.
    PullRequestCreationResult createPullRequest(const Uuid& taskID, const GitHubPullRequestPreflight& preflight,
                                                const RemoteActionIntent& intent,
                                                const ConsumedRemoteActionApproval& authorization,
                                                const std::filesystem::path& projectRoot,
                                                std::stop_token stop = {}) const;

    /// Reads every review comment of the pull request and publishes, as one review, the open local
    /// comments whose anchors hold and that are not on the pull request yet (each with a hidden marker that
    /// names it). A comment is on it once a row of it with its message is known, whatever head commit was
    /// pushed since and wherever GitHub moved it: its content fingerprint covers the pull request, the file
    /// and the message, and a row kept, or a comment read back, from the time the fingerprint also covered
    /// the head commit, the line and the side is known by its text. A comment read back stands for a local one only
    /// when it is the one published here: the GitHub comment id recorded for it, or the review id recorded when it was
    /// published, or, for a local comment without recorded ids, a marker on a comment the signed-in account wrote (read
    /// with `gh api user`, only then). Any other comment, a copied marker and all, is imported as a comment of its own.
    /// Throws approvalMismatch, headMoved, pullRequestUnavailable, commandFailed when gh fails or its output was cut,
    /// and cancelled. Returns the merged comments, one per content fingerprint; an entry that replaces an earlier one
    /// keeps the earlier one's id. Each row keeps GitHub's address: of the comment as read, or of the review a comment
    /// published now went out in.
    PullRequestCommentSyncResult synchronizeComments(
        const PullRequestRecord& record, const std::vector<DiffReviewComment>& localComments,
        const std::map<Uuid, DiffReviewAnchorResolution>& anchorResolutions,
        const std::vector<RemoteReviewComment>& existing, const RemoteActionIntent& intent,
        const ConsumedRemoteActionApproval& authorization, const std::filesystem::path& projectRoot,
        std::stop_token stop = {}) const;

    /// Reads the checks of the pull request (never their logs) and marks the record refreshed. Throws
    /// approvalMismatch, headMoved, pullRequestUnavailable, commandFailed when gh fails or its output was cut,
    /// and cancelled.
    std::pair<PullRequestRecord, std::vector<CheckRunSummary>> refreshChecks(
        const PullRequestRecord& record, const RemoteActionIntent& intent,
        const ConsumedRemoteActionApproval& authorization, const std::filesystem::path& projectRoot,
        std::stop_token stop = {}) const;

    /// Whether `synchronizeComments` publishes the comment, unless it is on the pull request already: an open
    /// comment whose anchor in `anchorResolutions` is file-level, current or moved, or a general comment without
    /// one there.
    static bool isPublishable(const DiffReviewComment& comment,
                              const std::map<Uuid, DiffReviewAnchorResolution>& anchorResolutions);

    /// The live check the remote steps of a recorded pull request begin with, which a caller may also run
    /// before it asks for their approval. Throws approvalMismatch unless the working copy's origin and branch
    /// are the record's and git reads HEAD, headMoved when HEAD is another commit than the record's, and
    /// cancelled.
    void validateCurrentHEAD(const PullRequestRecord& record, const std::filesystem::path& projectRoot,
                             std::stop_token stop = {}) const;

    // ---- the readers of what git and gh print; pure, never failing ----

    /// The first non-empty line (split at every newline character), trimmed; empty when there is none.
    static std::string firstLine(std::string_view text);
    /// The GitHub repository of an origin remote: "git@github.com:owner/name[.git]" or
    /// "https://github.com/owner/name[.git]", scheme and host in lower case as written; nothing otherwise.
    static std::optional<GitHubRepositoryIdentity> repositoryIdentity(std::string_view remote);
    /// True for a name git takes as a branch and no command reads as an option.
    static bool isValidBranchName(std::string_view name);
    /// `open` for an absent state; "merged" and "closed" in any letter case; `open` for anything else.
    static PullRequestLifecycleState lifecycle(const std::optional<std::string>& state);
    /// The hidden marker of a published comment: its local comment id and content fingerprint.
    static std::optional<std::pair<Uuid, std::string>> tolvarineMarker(std::string_view body);
    /// The marker line written after a published comment's message.
    static std::string markerLine(const Uuid& localCommentID, std::string_view fingerprint);
    /// One review comment as gh printed it: the row it is imported as when it stands for no local comment
    /// (its fingerprint made of "github" and its id), the marker its body carries, and its author's login
    /// as written.
    struct FetchedComment {
        RemoteReviewComment comment;
        std::optional<std::pair<Uuid, std::string>> marker;
        std::optional<std::string> login;
    };
    /// The review comments of `gh api --paginate` output (one JSON array per page); empty when it is not
    /// a sequence of arrays of objects.
    std::vector<FetchedComment> remoteComments(std::string_view output, const Uuid& recordID) const;
    /// The checks of `gh pr checks --json` output; empty when it is not an array of objects.
    static std::vector<CheckRunSummary> checks(std::string_view output);

private:
    /// Both throw cancelled, without starting the program when the stop came first.
    ProcessResult runGit(const std::vector<std::string>& arguments, const std::filesystem::path& projectRoot,
                         double timeoutSeconds, std::stop_token stop) const;
    ProcessResult runGH(const std::vector<std::string>& arguments, const std::filesystem::path& projectRoot,
                        double timeoutSeconds, std::int64_t outputLimit, std::optional<std::string> standardInput,
                        std::stop_token stop) const;
    /// Which fetched comments stand for the local comments published here (see synchronizeComments): those
    /// keep their marker's local id and fingerprint, every other one is a comment of its own.
    std::vector<RemoteReviewComment> recognisePublished(std::vector<FetchedComment> fetched,
                                                        const std::vector<RemoteReviewComment>& existing,
                                                        const std::filesystem::path& projectRoot,
                                                        std::stop_token stop) const;
    /// The login of the account gh is signed in with. Throws commandFailed when it cannot be read.
    std::string signedInLogin(const std::filesystem::path& projectRoot, std::stop_token stop) const;
    /// The checks shared by synchronisation and refresh: the authorization, the intent against the record.
    static void checkRecordIntent(const PullRequestRecord& record, RemoteActionKind kind,
                                  const RemoteActionIntent& intent, const ConsumedRemoteActionApproval& authorization);
    Date now() const;

    std::shared_ptr<ProcessRunning> m_runner;
    std::string m_gitPath;
    std::string m_ghPath;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace tolvarine
