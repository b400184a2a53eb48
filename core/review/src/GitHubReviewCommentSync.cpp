// Review-comment synchronisation with a pull request, and the check refresh: each re-checks its approval
// and the live repository before gh runs.
#include "review/GitHubPullRequestAdapter.hpp"

#include "OutputLines.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "review/GitHubPullRequestError.hpp"
#include "review/RemoteActionFingerprint.hpp"
#include "review/ReviewCommentMarker.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace tolvarine {

namespace {

constexpr std::string_view markerSeparator = ReviewCommentMarker::separator;

bool failedOrCut(const ProcessResult& result) {
    return result.exitCode != 0 || result.timedOut || result.cancelled ||
           result.stdout.ends_with(ProcessResult::truncatedMarker);
}

// The top-level JSON values of the output, one after another (gh prints each page of a paginated list
// as an array of its own); nothing when any of them does not parse.
std::optional<std::vector<Json>> concatenatedValues(std::string_view output) {
    std::vector<Json> values;
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < output.size() && std::string_view(" \t\r\n").find(output[at]) != std::string_view::npos) ++at;
    };
    skipSpace();
    while (at < output.size()) {
        // The end of one value: brackets counted outside strings.
        const auto begin = at;
        int depth = 0;
        bool inString = false;
        for (; at < output.size(); ++at) {
            const char c = output[at];
            if (inString) {
                if (c == '\\') {
                    ++at;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (--depth == 0) {
                    ++at;
                    break;
                }
            } else if (depth == 0) {
                return std::nullopt;
            }
        }
        auto value = json::tryParse(output.substr(begin, at - begin));
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
        skipSpace();
    }
    if (values.empty()) return std::nullopt;
    return values;
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
    const auto* value = json::member(object, key);
    if (value == nullptr || !(value->is_number_integer() || value->is_number_unsigned())) return std::nullopt;
    return json::integer<std::int64_t>(*value);
}

// ISO-8601 internet date-time text without fractional seconds; gh writes a time that never came as the
// zero time of its language, year 1, which is no time at all.
std::optional<Date> gitHubTime(const Json& object, std::string_view key) {
    const auto text = json::stringMember(object, key);
    if (!text) return std::nullopt;
    const auto date = parseIso8601(*text);
    if (date && *date == distantPast) return std::nullopt;
    return date;
}

}  // namespace

std::string GitHubPullRequestAdapter::markerLine(const Uuid& localCommentID, std::string_view fingerprint) {
    return ReviewCommentMarker::line(localCommentID, fingerprint);
}

std::optional<std::pair<Uuid, std::string>> GitHubPullRequestAdapter::tolvarineMarker(std::string_view body) {
    return ReviewCommentMarker::find(body);
}

std::vector<GitHubPullRequestAdapter::FetchedComment> GitHubPullRequestAdapter::remoteComments(
    std::string_view output, const Uuid& recordID) const {
    std::vector<FetchedComment> comments;
    const auto pages = concatenatedValues(output);
    if (!pages) return comments;
    for (const auto& page : *pages) {
        if (!page.is_array() ||
            !std::all_of(page.begin(), page.end(), [](const Json& item) { return item.is_object(); })) {
            return {};
        }
    }
    for (const auto& page : *pages) {
        for (const auto& object : page) {
            const auto id = integerMember(object, "id");
            const auto body = json::stringMember(object, "body");
            if (!id || !body) continue;
            FetchedComment fetched;
            fetched.marker = tolvarineMarker(*body);
            if (const auto* user = json::objectMember(object, "user"))
                fetched.login = json::stringMember(*user, "login");
            auto& comment = fetched.comment;
            comment.id = Uuid::random();
            comment.pullRequestRecordID = recordID;
            comment.origin = RemoteReviewCommentOrigin::githubImported;
            comment.remoteCommentID = id;
            comment.author = fetched.login;
            comment.body = *body;
            comment.path = json::stringMember(object, "path");
            comment.line = integerMember(object, "line");
            comment.side = json::stringMember(object, "side");
            comment.contentFingerprint = RemoteActionFingerprint::value({"github", std::to_string(*id)});
            comment.createdAt = gitHubTime(object, "created_at").value_or(now());
            comment.remoteReviewID = integerMember(object, "pull_request_review_id");
            comment.url = json::stringMember(object, "html_url");
            comment = RemoteReviewComment::normalized(std::move(comment));
            comments.push_back(std::move(fetched));
        }
    }
    return comments;
}

std::string GitHubPullRequestAdapter::signedInLogin(const std::filesystem::path& projectRoot,
                                                    std::stop_token stop) const {
    const auto user = runGH({"api", "user"}, projectRoot, viewTimeoutSeconds, ghOutputLimit, std::nullopt, stop);
    const auto parsed = failedOrCut(user) ? std::nullopt : json::tryParse(user.stdout);
    const auto login = parsed && parsed->is_object() ? json::stringMember(*parsed, "login") : std::nullopt;
    if (!login || login->empty()) throw GitHubPullRequestError::commandFailed(std::string(accountLookupFailedMessage));
    return *login;
}

std::vector<RemoteReviewComment> GitHubPullRequestAdapter::recognisePublished(
    std::vector<FetchedComment> fetched, const std::vector<RemoteReviewComment>& existing,
    const std::filesystem::path& projectRoot, std::stop_token stop) const {
    // A marker is only text: anybody who can comment on the pull request can copy one. A comment stands
    // for a local one only when it is provably the one published here.
    std::optional<std::string> login;
    std::set<std::pair<Uuid, std::string>> claimed;
    std::vector<RemoteReviewComment> comments;
    comments.reserve(fetched.size());
    for (auto& candidate : fetched) {
        auto& comment = candidate.comment;
        if (candidate.marker && !claimed.contains(*candidate.marker)) {
            const auto& [localID, fingerprint] = *candidate.marker;
            bool recorded = false;
            bool proven = false;
            for (const auto& kept : existing) {
                if (kept.localCommentID != localID || kept.contentFingerprint != fingerprint) continue;
                if (kept.remoteCommentID) {
                    recorded = true;
                    proven = proven || kept.remoteCommentID == comment.remoteCommentID;
                } else if (kept.origin == RemoteReviewCommentOrigin::localPublished && kept.remoteReviewID) {
                    recorded = true;
                    proven = proven || kept.remoteReviewID == comment.remoteReviewID;
                }
            }
            // Published before ids were recorded (or the published row was lost): the signed-in account's
            // own comment is the published one.
            if (!recorded && candidate.login) {
                if (!login) login = signedInLogin(projectRoot, stop);
                proven = *candidate.login == *login;
            }
            if (proven) {
                claimed.insert(*candidate.marker);
                comment.localCommentID = localID;
                comment.contentFingerprint = fingerprint;
            }
        }
        comments.push_back(std::move(comment));
    }
    return comments;
}

std::vector<CheckRunSummary> GitHubPullRequestAdapter::checks(std::string_view output) {
    std::vector<CheckRunSummary> summaries;
    const auto parsed = json::tryParse(output);
    if (!parsed || !parsed->is_array()) return summaries;
    for (const auto& object : *parsed) {
        if (!object.is_object()) return {};
    }
    for (const auto& object : *parsed) {
        const auto name = json::stringMember(object, "name");
        const auto state = json::stringMember(object, "state");
        if (!name || !state) continue;
        summaries.push_back(CheckRunSummary::normalized(
            CheckRunSummary{*name, *state, json::stringMember(object, "link"), gitHubTime(object, "startedAt"),
                            gitHubTime(object, "completedAt")}));
    }
    return summaries;
}

bool GitHubPullRequestAdapter::isPublishable(const DiffReviewComment& comment,
                                             const std::map<Uuid, DiffReviewAnchorResolution>& anchorResolutions) {
    if (comment.state != DiffReviewCommentState::open) return false;
    const auto found = anchorResolutions.find(comment.id);
    if (found == anchorResolutions.end()) return comment.side == DiffReviewCommentSide::general;
    const auto state = found->second.state;
    return state == DiffReviewAnchorState::file || state == DiffReviewAnchorState::current ||
           state == DiffReviewAnchorState::moved;
}

void GitHubPullRequestAdapter::checkRecordIntent(const PullRequestRecord& record, RemoteActionKind kind,
                                                 const RemoteActionIntent& intent,
                                                 const ConsumedRemoteActionApproval& authorization) {
    if (authorization.intentFingerprint() != intent.fingerprint()) throw GitHubPullRequestError::approvalMismatch();
    if (intent.kind != kind || intent.repository != record.repository.owner + "/" + record.repository.name ||
        intent.headBranch != record.headBranch || intent.baseBranch != record.baseBranch ||
        intent.headSHA != record.headSHA || !record.number) {
        throw GitHubPullRequestError::pullRequestUnavailable();
    }
}

PullRequestCommentSyncResult GitHubPullRequestAdapter::synchronizeComments(
    const PullRequestRecord& record, const std::vector<DiffReviewComment>& localComments,
    const std::map<Uuid, DiffReviewAnchorResolution>& anchorResolutions,
    const std::vector<RemoteReviewComment>& existing, const RemoteActionIntent& intent,
    const ConsumedRemoteActionApproval& authorization, const std::filesystem::path& projectRoot,
    std::stop_token stop) const {
    checkRecordIntent(record, RemoteActionKind::synchronizePullRequestComments, intent, authorization);
    validateCurrentHEAD(record, projectRoot, stop);

    const auto pulls =
        "repos/" + record.repository.owner + "/" + record.repository.name + "/pulls/" + std::to_string(*record.number);
    const auto fetched = runGH({"api", "--paginate", "--", pulls + "/comments"}, projectRoot, commentsTimeoutSeconds,
                               commentsOutputLimit, std::nullopt, stop);
    // A cut list would read as no comments at all.
    if (failedOrCut(fetched)) throw GitHubPullRequestError::commandFailed(std::string(commentRefreshFailedMessage));
    const auto remote = recognisePublished(remoteComments(fetched.stdout, record.id), existing, projectRoot, stop);

    std::unordered_map<std::string, bool> known;
    for (const auto& comment : existing) known.emplace(comment.contentFingerprint, true);
    for (const auto& comment : remote) known.emplace(comment.contentFingerprint, true);
    // What is on this pull request of each local comment, as GitHub shows it: rows kept from before the
    // fingerprint left out the head commit, the line and the side, and comments read back with a marker of
    // that time, are known by their text.
    std::set<std::pair<Uuid, std::string>> shownOnPullRequest;
    const auto keepShown = [&](const RemoteReviewComment& comment) {
        if (comment.localCommentID && comment.pullRequestRecordID == record.id) {
            shownOnPullRequest.emplace(*comment.localCommentID, comment.shownBody());
        }
    };
    std::for_each(existing.begin(), existing.end(), keepShown);
    std::for_each(remote.begin(), remote.end(), keepShown);

    PullRequestCommentSyncResult result;
    std::vector<RemoteReviewComment> published;
    std::vector<std::string> generalTexts;
    Json inlineEntries = Json::array();
    const SecretRedactor redactor;
    for (const auto& comment : localComments) {
        if (comment.state != DiffReviewCommentState::open) continue;
        if (!isPublishable(comment, anchorResolutions)) {
            result.blockedLocalCommentIDs.push_back(comment.id);
            continue;
        }
        const auto found = anchorResolutions.find(comment.id);
        const auto state = found != anchorResolutions.end() ? found->second.state : DiffReviewAnchorState::file;
        const auto resolvedLine = found != anchorResolutions.end() ? found->second.line : std::nullopt;
        const bool oldSide = found != anchorResolutions.end() && found->second.side == DiffReviewCommentSide::old;
        const std::string sideText = oldSide ? "LEFT" : "RIGHT";
        // The comment on this pull request: a new head commit pushed to it, or GitHub carrying the comment to
        // another line, leaves it the same comment; only another message makes it a new one.
        const auto fingerprint =
            RemoteActionFingerprint::value({comment.id.text(), record.repository.slug(), std::to_string(*record.number),
                                            comment.file, comment.message});
        if (known.contains(fingerprint)) continue;

        // The message is cut to leave room for the marker, which a later synchronisation needs whole to
        // recognise the comment.
        const auto marker = markerLine(comment.id, fingerprint);
        const auto room = RemoteReviewComment::bodyLimit - graphemeCount(markerSeparator) - graphemeCount(marker);
        const auto body =
            graphemePrefix(redactor.redact(comment.message).text, room) + std::string(markerSeparator) + marker;
        RemoteReviewComment row;
        row.body = body;
        if (shownOnPullRequest.contains({comment.id, row.shownBody()})) continue;
        if ((state == DiffReviewAnchorState::current || state == DiffReviewAnchorState::moved) && resolvedLine) {
            Json entry = Json::object();
            entry["path"] = comment.file;
            entry["line"] = *resolvedLine;
            entry["side"] = sideText;
            entry["body"] = body;
            inlineEntries.push_back(std::move(entry));
        } else {
            generalTexts.push_back("**" + comment.file + "**\n" + body);
        }
        row.id = Uuid::random();
        row.pullRequestRecordID = record.id;
        row.origin = RemoteReviewCommentOrigin::localPublished;
        row.localCommentID = comment.id;
        row.path = comment.file;
        row.line = resolvedLine;
        row.side = sideText;
        row.contentFingerprint = fingerprint;
        row.createdAt = now();
        published.push_back(RemoteReviewComment::normalized(std::move(row)));
        result.publishedLocalCommentIDs.push_back(comment.id);
    }

    if (!published.empty()) {
        Json review = Json::object();
        if (!generalTexts.empty()) review["body"] = join(generalTexts, "\n\n");
        if (!inlineEntries.empty()) review["comments"] = std::move(inlineEntries);
        review["commit_id"] = record.headSHA;
        review["event"] = "COMMENT";
        // Only the new review's id and address are printed, one a line: the id is what later proves the
        // comments read back from it to be the ones published here, and the address is where the review
        // shows them.
        const auto posted =
            runGH({"api", "--method", "POST", "--input", "-", "--jq", ".id, .html_url", "--", pulls + "/reviews"},
                  projectRoot, commentsTimeoutSeconds, ghOutputLimit, json::dumpSorted(review), stop);
        if (posted.exitCode != 0 || posted.timedOut) {
            throw GitHubPullRequestError::commandFailed(std::string(publicationFailedMessage));
        }
        // An id that cannot be read leaves the rows to be recognised by their author later.
        const auto answer = review_detail::nonEmptyLines(posted.stdout);
        const auto reviewID = answer.empty() ? std::nullopt : json::tryParse(trimmed(answer[0]));
        const auto reviewURL = answer.size() > 1 ? std::optional(trimmed(answer[1])) : std::nullopt;
        for (auto& row : published) {
            if (reviewID && (reviewID->is_number_integer() || reviewID->is_number_unsigned())) {
                row.remoteReviewID = json::integer<std::int64_t>(*reviewID);
            }
            if (reviewURL && !reviewURL->empty() && !posted.stdout.ends_with(ProcessResult::truncatedMarker)) {
                row.url = graphemePrefix(*reviewURL, RemoteReviewComment::urlLimit);
            }
        }
    }

    result.record = record;
    result.record.lastCommentSyncAt = now();
    result.record.updatedAt = now();
    // One entry per content fingerprint: what was read now wins over what was published now, which wins
    // over what was kept. A replacement keeps the replaced entry's id, so the stored row is updated in
    // place instead of a second row appearing at every synchronisation.
    std::vector<RemoteReviewComment> merged;
    std::unordered_map<std::string, std::size_t> byFingerprint;
    const auto insert = [&](const RemoteReviewComment& comment) {
        const auto [found, added] = byFingerprint.emplace(comment.contentFingerprint, merged.size());
        if (added) {
            merged.push_back(comment);
            return;
        }
        const auto keptID = merged[found->second].id;
        merged[found->second] = comment;
        merged[found->second].id = keptID;
    };
    for (const auto& comment : existing) insert(comment);
    for (const auto& comment : published) insert(comment);
    for (const auto& comment : remote) insert(comment);
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& left, const auto& right) { return left.createdAt < right.createdAt; });
    result.comments = std::move(merged);
    return result;
}

std::pair<PullRequestRecord, std::vector<CheckRunSummary>> GitHubPullRequestAdapter::refreshChecks(
    const PullRequestRecord& record, const RemoteActionIntent& intent,
    const ConsumedRemoteActionApproval& authorization, const std::filesystem::path& projectRoot,
    std::stop_token stop) const {
    checkRecordIntent(record, RemoteActionKind::refreshPullRequestChecks, intent, authorization);
    validateCurrentHEAD(record, projectRoot, stop);
    const auto listed = runGH({"pr", "checks", "--repo", record.repository.slug(), "--json",
                               "name,state,link,startedAt,completedAt", "--", std::to_string(*record.number)},
                              projectRoot, checksTimeoutSeconds, checksOutputLimit, std::nullopt, stop);
    if (failedOrCut(listed)) throw GitHubPullRequestError::commandFailed(std::string(checksFailedMessage));
    auto updated = record;
    updated.lastChecksRefreshAt = now();
    updated.updatedAt = now();
    return {std::move(updated), checks(listed.stdout)};
}

}  // namespace tolvarine
