/*
 * Builds the intents for two remote actions on a pull request record: synchronizing its comments
 * and refreshing its checks. Each builder condenses its payload into a digest and passes it to
 * `recordIntent`, which takes the repository, branches and head commit from the record. The digest
 * is one of the parts of `RemoteActionIntent::fingerprint`, so an approval covers the payload as
 * well as the target.
 */
#include "review/RemoteActionIntents.hpp"

#include "context/PromptPrivacy.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// The record's values are copied as they are now; a later change to the record, such as a new head
// commit, does not reach the intent.
RemoteActionIntent recordIntent(RemoteActionKind kind, const PullRequestRecord& record, std::string payloadDigest,
                                std::string policyHash, const Uuid& id, Date createdAt) {
    return RemoteActionIntent{id,
                              kind,
                              record.repository.slug(),
                              record.headBranch,
                              record.baseBranch,
                              record.headSHA,
                              std::move(payloadDigest),
                              std::move(policyHash),
                              createdAt};
}

}  // namespace

std::string RemoteActionIntents::commentPayloadDigest(const std::vector<DiffReviewComment>& comments) {
    // The pointers refer into `comments`, which outlives this local list; each id's text is made
    // once here instead of at every comparison.
    std::vector<std::pair<std::string, const DiffReviewComment*>> sorted;
    sorted.reserve(comments.size());
    for (const auto& comment : comments) sorted.emplace_back(comment.id.text(), &comment);
    // Sorting by id text makes the digest independent of the order in which the caller lists the
    // comments.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    std::string joined;
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        const auto& [id, comment] = sorted[index];
        if (index > 0) joined += "|";
        joined += id + ":" + comment->file + ":" + enumString(comment->side) + ":" +
                  (comment->line ? std::to_string(*comment->line) : std::string()) + ":" + comment->message;
    }
    return PromptPrivacy::fingerprint(joined);
}

// Number 42 gives the fingerprint of "checks:42".
std::string RemoteActionIntents::checksPayloadDigest(std::int64_t number) {
    return PromptPrivacy::fingerprint("checks:" + std::to_string(number));
}

// Every comment passed in enters the digest; choosing the open ones is left to the caller. An
// empty list gives the fingerprint of an empty string.
RemoteActionIntent RemoteActionIntents::commentSynchronization(const PullRequestRecord& record,
                                                               const std::vector<DiffReviewComment>& openComments,
                                                               std::string policyHash, const Uuid& id, Date createdAt) {
    return recordIntent(RemoteActionKind::synchronizePullRequestComments, record, commentPayloadDigest(openComments),
                        std::move(policyHash), id, createdAt);
}

RemoteActionIntent RemoteActionIntents::checkRefresh(const PullRequestRecord& record, std::string policyHash,
                                                     const Uuid& id, Date createdAt) {
    // Without a number there is nothing to read; the adapter refuses the intent before anything runs.
    const auto digest = record.number ? checksPayloadDigest(*record.number) : PromptPrivacy::fingerprint("checks:");
    return recordIntent(RemoteActionKind::refreshPullRequestChecks, record, digest, std::move(policyHash), id,
                        createdAt);
}

}  // namespace tolvarine
