// One review comment of a pull request as the workbench keeps it: published from a local comment, or
// imported from GitHub, identified across synchronisations by its content fingerprint.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "review/RemoteReviewCommentOrigin.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct RemoteReviewComment {
    static constexpr std::size_t bodyLimit = 2'000;
    static constexpr std::size_t authorLimit = 100;
    static constexpr std::size_t pathLimit = 1'000;
    static constexpr std::size_t urlLimit = 1'000;

    Uuid id{};
    Uuid pullRequestRecordID{};
    RemoteReviewCommentOrigin origin = RemoteReviewCommentOrigin::githubImported;
    /// The local comment it stands for: the published comment's id, or the id an imported comment's
    /// marker carries.
    std::optional<Uuid> localCommentID;
    /// GitHub's id; absent on published rows.
    std::optional<std::int64_t> remoteCommentID;
    /// Redacted, at most 100 characters; absent on published rows.
    std::optional<std::string> author;
    /// Redacted, at most 2,000 characters.
    std::string body;
    /// At most 1,000 characters, not redacted.
    std::optional<std::string> path;
    std::optional<std::int64_t> line;
    /// "LEFT" or "RIGHT"; imported rows keep what GitHub sent.
    std::optional<std::string> side;
    /// 64 lowercase hexadecimal digits.
    std::string contentFingerprint;
    Date createdAt{};
    /// GitHub's id of the review the comment belongs to: read with an imported comment, and from GitHub's
    /// answer when a comment was published here. Absent on rows stored before it was recorded.
    std::optional<std::int64_t> remoteReviewID = std::nullopt;
    /// GitHub's web address of the comment as read back, or of the review a comment published here went out
    /// in, as GitHub answered; at most 1,000 characters. Absent on rows stored before it was recorded.
    std::optional<std::string> url = std::nullopt;

    /// The comment with body and author redacted and cut, and the path and address cut. An empty `contentFingerprint`
    /// is computed from the normalised body, the path before its cut, the line and the side.
    static RemoteReviewComment normalized(RemoteReviewComment comment);

    /// The body as GitHub shows it: without the hidden marker that a comment published here carries, or a
    /// copy of one carries.
    std::string shownBody() const;

    friend bool operator==(const RemoteReviewComment&, const RemoteReviewComment&) = default;
};

void to_json(Json& out, const RemoteReviewComment& comment);
/// The optional fields (also `remoteReviewID` and `url`, which rows stored before they existed lack) may be missing;
/// every value is taken as stored.
void from_json(const Json& in, RemoteReviewComment& comment);

}  // namespace tolvarine
