// Push and pull-request creation, and the check of the live repository against a recorded pull request.
#include "review/GitHubPullRequestAdapter.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "review/GitHubPullRequestError.hpp"

#include <exception>

namespace tolvarine {

namespace {

bool commandFailed(const ProcessResult& result) {
    return result.exitCode != 0 || result.timedOut || result.cancelled;
}

}  // namespace

PullRequestLifecycleState GitHubPullRequestAdapter::lifecycle(const std::optional<std::string>& state) {
    if (!state) return PullRequestLifecycleState::open;
    const auto lower = lowercased(*state);
    if (lower == "merged") return PullRequestLifecycleState::merged;
    if (lower == "closed") return PullRequestLifecycleState::closed;
    return PullRequestLifecycleState::open;
}

void GitHubPullRequestAdapter::validateCurrentHEAD(const PullRequestRecord& record,
                                                   const std::filesystem::path& projectRoot,
                                                   std::stop_token stop) const {
    const auto remote = runGit({"remote", "get-url", "origin"}, projectRoot, gitTimeoutSeconds, stop);
    const auto branch = runGit({"branch", "--show-current"}, projectRoot, gitTimeoutSeconds, stop);
    const auto head = runGit({"rev-parse", "HEAD"}, projectRoot, gitTimeoutSeconds, stop);
    const auto identity = commandFailed(remote) ? std::nullopt : repositoryIdentity(firstLine(remote.stdout));
    if (!identity || *identity != record.repository || commandFailed(branch) ||
        firstLine(branch.stdout) != record.headBranch || commandFailed(head) ||
        firstLine(head.stdout) != record.headSHA) {
        throw GitHubPullRequestError::approvalMismatch();
    }
}

PullRequestCreationResult GitHubPullRequestAdapter::createPullRequest(const Uuid& taskID,
                                                                      const GitHubPullRequestPreflight& preflight,
                                                                      const RemoteActionIntent& intent,
                                                                      const ConsumedRemoteActionApproval& authorization,
                                                                      const std::filesystem::path& projectRoot,
                                                                      std::stop_token stop) const {
    const auto approved = intent.fingerprint();
    if (authorization.intentFingerprint() != approved || intent.kind != RemoteActionKind::pushAndCreatePullRequest ||
        preflight.intent(intent.policyHash).fingerprint() != approved) {
        throw GitHubPullRequestError::approvalMismatch();
    }
    // The live preview also proves that the origin still pushes to the approved repository.
    const auto live = this->preflight(projectRoot, preflight.title, preflight.body, preflight.baseBranch, stop);
    if (live.intent(intent.policyHash).fingerprint() != approved) throw GitHubPullRequestError::approvalMismatch();
    // Once the branch is pushed the attempt must end in a record, so a gh that could not even start is
    // found before the push.
    if (!isExecutableFile(m_ghPath)) {
        throw GitHubPullRequestError::commandFailed("The GitHub command-line program is not executable at " + m_ghPath +
                                                    "; nothing was pushed.");
    }

    PullRequestCreationResult result;
    auto& record = result.record;
    record.id = Uuid::random();
    record.taskID = taskID;
    record.repository = preflight.repository;
    record.headBranch = preflight.headBranch;
    record.baseBranch = preflight.baseBranch;
    record.headSHA = preflight.headSHA;
    record.state = PullRequestLifecycleState::localPreview;
    record.createdAt = now();
    record.updatedAt = now();
    const auto outcome = [&result, this](PullRequestLifecycleState state, std::string_view message,
                                         bool cancelled = false) {
        result.record.state = state;
        result.record.updatedAt = now();
        result.message = std::string(message);
        result.cancelled = cancelled;
        return result;
    };
    const auto isCancellation = [](const GitHubPullRequestError& error) {
        return error.kind() == GitHubPullRequestError::Kind::cancelled;
    };

    // A stop before the push leaves nothing to report but the stop.
    if (stop.stop_requested()) throw GitHubPullRequestError::cancelled();
    std::optional<ProcessResult> push;
    try {
        // The whole ref on both sides: a "push" refspec of the remote's configuration would otherwise give
        // the approved branch another name on the remote.
        const auto ref = "refs/heads/" + record.headBranch;
        push = runGit({"push", "--set-upstream", "origin", ref + ":" + ref}, projectRoot, pushTimeoutSeconds, stop);
    } catch (const GitHubPullRequestError& error) {
        if (!isCancellation(error)) throw;
        return outcome(PullRequestLifecycleState::needsAttention, pushCancelledMessage, true);
    }
    if (commandFailed(*push)) return outcome(PullRequestLifecycleState::needsAttention, pushFailedMessage);
    record.state = PullRequestLifecycleState::branchPushedPRPending;
    record.updatedAt = now();

    const auto slug = record.repository.slug();
    try {
        const auto created = runGH({"pr", "create", "--repo", slug, "--head", record.headBranch, "--base",
                                    record.baseBranch, "--title", preflight.title, "--body-file", "-"},
                                   projectRoot, createTimeoutSeconds, ghOutputLimit, preflight.body, stop);
        if (commandFailed(created))
            return outcome(PullRequestLifecycleState::branchPushedPRPending, createFailedMessage);
    } catch (const GitHubPullRequestError& error) {
        return outcome(PullRequestLifecycleState::branchPushedPRPending,
                       isCancellation(error) ? createCancelledMessage : createFailedMessage, isCancellation(error));
    } catch (const std::exception&) {
        return outcome(PullRequestLifecycleState::branchPushedPRPending, createFailedMessage);
    }

    std::optional<Json> view;
    try {
        // gh takes a numeric argument as a pull-request number, so the head branch is asked for as well and
        // must be the pushed one.
        const auto shown =
            runGH({"pr", "view", record.headBranch, "--repo", slug, "--json", "number,url,state,headRefName"},
                  projectRoot, viewTimeoutSeconds, ghOutputLimit, std::nullopt, stop);
        if (!commandFailed(shown)) view = json::tryParse(shown.stdout);
    } catch (const GitHubPullRequestError& error) {
        if (isCancellation(error))
            return outcome(PullRequestLifecycleState::branchPushedPRPending, readBackCancelledMessage, true);
    } catch (const std::exception&) {
    }
    const auto unreadable = [&] {
        return outcome(PullRequestLifecycleState::branchPushedPRPending, readBackFailedMessage);
    };
    if (!view || !view->is_object()) return unreadable();
    const auto* number = json::member(*view, "number");
    const auto url = json::stringMember(*view, "url");
    if (number == nullptr || !(number->is_number_integer() || number->is_number_unsigned()) || !url ||
        json::stringMember(*view, "headRefName") != record.headBranch) {
        return unreadable();
    }
    const auto value = json::integer<std::int64_t>(*number);
    if (!value) return unreadable();
    record.number = *value;
    record.url = *url;
    return outcome(lifecycle(json::stringMember(*view, "state")), createdMessage);
}

}  // namespace tolvarine
