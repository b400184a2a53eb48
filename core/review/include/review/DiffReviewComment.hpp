// A review comment pinned to one line of one file's patch, or to the whole file, with the fingerprint of
// the commented line so that it can be found again as the file changes.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "review/DiffReviewCommentSeverity.hpp"
#include "review/DiffReviewCommentSide.hpp"
#include "review/DiffReviewCommentState.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct DiffReviewComment {
    static constexpr std::size_t messageLimit = 2'000;

    Uuid id{};
    Uuid taskID{};
    /// The project-relative path as the patch preview names it.
    std::string file;
    /// One-based, on `side`; absent for a general comment.
    std::optional<std::int64_t> line;
    DiffReviewCommentSide side = DiffReviewCommentSide::general;
    DiffReviewCommentSeverity severity = DiffReviewCommentSeverity::note;
    /// Redacted, at most 2,000 characters.
    std::string message;
    DiffReviewCommentState state = DiffReviewCommentState::open;
    Date createdAt{};
    std::optional<Date> resolvedAt;
    /// The commented line's fingerprint (64 lowercase hexadecimal digits) when the comment was written.
    std::optional<std::string> anchorFingerprint;
    std::optional<Date> lastDispatchedAt;
    std::optional<Uuid> lastDispatchedSessionID;
    /// Absent on comments written before dispatches were counted.
    std::optional<std::int64_t> dispatchCount;

    /// The comment as the workbench makes one: a general side, or a line that is absent, 0 or negative,
    /// makes a general comment without line or anchor; the message is redacted and cut to 2,000
    /// characters. The other fields stay as given. Never fails.
    static DiffReviewComment normalized(DiffReviewComment comment);

    void resolve(Date at);
    void reopen();
    /// Records one more dispatch to the agent session.
    void markDispatched(const Uuid& sessionID, Date at);
    std::int64_t effectiveDispatchCount() const { return dispatchCount.value_or(0); }

    friend bool operator==(const DiffReviewComment&, const DiffReviewComment&) = default;
};

void to_json(Json& out, const DiffReviewComment& comment);
/// The optional fields may be missing, so comments stored before anchors or dispatches existed still
/// load; the values are taken as stored, without normalising.
void from_json(const Json& in, DiffReviewComment& comment);

}  // namespace tolvarine
