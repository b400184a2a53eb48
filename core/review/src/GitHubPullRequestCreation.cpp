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
        firstLine(branch.stdout) != record.headBranch || commandFailed(head) || firstLine(head.stdout).empty()) {
        throw GitHubPullRequestError::approvalMismatch();
    }
    // The pull request's branch with a commit of its own since: the way on is to push it, which the
    // refusal says, rather than an approval that no longer matches.
    if (firstLine(head.stdout) != record.headSHA) throw GitHubPullRequestError::headMoved();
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
        push =
            runGit({"push", "--set-upstream", "--", "origin", ref + ":" + ref}, projectRoot, pushTimeoutSeconds, stop);
    } catch (const GitHubPullRequestError& error) {
        if (!isCancellation(error)) throw;
        return outcome(PullRequestLifecycleState::needsAttention, pushCancelledMessage, true);
    }
    if (commandFailed(*push)) return outcome(PullRequestLifecycleState::needsAttention, pushFailedMessage);
    record.state = PullRequestLifecycleState::branchPushedPRPending;
    record.updatedAt = now();

    const auto slug = record.repository.slug();
    // The pull request gh shows for the pushed branch, with `fields`; nothing when gh failed or printed no
    // object. gh takes a numeric argument as a pull-request number, so the head branch is asked for as well
    // and must be the pushed one. "--" ends the options, so the branch is never read as one. Throws
    // cancelled.
    const auto pullRequestOfBranch = [&](const std::string& fields) -> std::optional<Json> {
        const auto shown = runGH({"pr", "view", "--repo", slug, "--json", fields, "--", record.headBranch}, projectRoot,
                                 viewTimeoutSeconds, ghOutputLimit, std::nullopt, stop);
        auto parsed = commandFailed(shown) ? std::nullopt : json::tryParse(shown.stdout);
        if (!parsed || !parsed->is_object() || json::stringMember(*parsed, "headRefName") != record.headBranch) {
            return std::nullopt;
        }
        return parsed;
    };
    // Its number and address, when both read.
    const auto numberAndURL = [](const Json& view) -> std::optional<std::pair<std::int64_t, std::string>> {
        const auto* number = json::member(view, "number");
        const auto url = json::stringMember(view, "url");
        if (number == nullptr || !(number->is_number_integer() || number->is_number_unsigned()) || !url) {
            return std::nullopt;
        }
        const auto value = json::integer<std::int64_t>(*number);
        if (!value) return std::nullopt;
        return std::make_pair(*value, *url);
    };
    // gh refuses a second pull request for a branch that has an open one, whose commits the push has just
    // updated: that pull request, into the approved base, is the record's from now on.
    const auto pushedToOpenPullRequest = [&]() -> std::optional<PullRequestCreationResult> {
        std::optional<Json> view;
        try {
            view = pullRequestOfBranch("number,url,state,headRefName,baseRefName");
        } catch (const GitHubPullRequestError& error) {
            // A stop ends the attempt as a stop during the creation does.
            if (isCancellation(error)) throw;
            return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        const auto read = view ? numberAndURL(*view) : std::nullopt;
        if (!read || json::stringMember(*view, "baseRefName") != record.baseBranch ||
            lowercased(json::stringMember(*view, "state").value_or(std::string())) != "open") {
            return std::nullopt;
        }
        record.number = read->first;
        record.url = read->second;
        return outcome(PullRequestLifecycleState::open, pushedToOpenPullRequestMessage);
    };
    try {
        const auto created = runGH({"pr", "create", "--repo", slug, "--head", record.headBranch, "--base",
                                    record.baseBranch, "--title", preflight.title, "--body-file", "-"},
                                   projectRoot, createTimeoutSeconds, ghOutputLimit, preflight.body, stop);
        if (commandFailed(created)) {
            if (auto existing = pushedToOpenPullRequest()) return *existing;
            return outcome(PullRequestLifecycleState::branchPushedPRPending, createFailedMessage);
        }
    } catch (const GitHubPullRequestError& error) {
        return outcome(PullRequestLifecycleState::branchPushedPRPending,
                       isCancellation(error) ? createCancelledMessage : createFailedMessage, isCancellation(error));
    } catch (const std::exception&) {
        return outcome(PullRequestLifecycleState::branchPushedPRPending, createFailedMessage);
    }

    std::optional<Json> view;
    try {
        view = pullRequestOfBranch("number,url,state,headRefName");
    } catch (const GitHubPullRequestError& error) {
        if (isCancellation(error))
            return outcome(PullRequestLifecycleState::branchPushedPRPending, readBackCancelledMessage, true);
    } catch (const std::exception&) {
    }
    if (!view) return outcome(PullRequestLifecycleState::branchPushedPRPending, readBackFailedMessage);
    const auto read = numberAndURL(*view);
    if (!read) return outcome(PullRequestLifecycleState::branchPushedPRPending, readBackFailedMessage);
    record.number = read->first;
    record.url = read->second;
    return outcome(lifecycle(json::stringMember(*view, "state")), createdMessage);
}

}  // namespace tolvarine
