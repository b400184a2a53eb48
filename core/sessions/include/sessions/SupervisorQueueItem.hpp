// One follow-up prompt queued for a persistent external agent session.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "sessions/SupervisorPauseReason.hpp"
#include "sessions/SupervisorQueueItemState.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// Identified by `id`. Items `queued` or `dispatching` carry no pause reason.
struct SupervisorQueueItem {
    Uuid id;
    Uuid sessionID;
    /// Trimmed of surrounding whitespace and newlines.
    std::string text;
    /// The prompt fingerprint of `text`.
    std::string textFingerprint;
    SupervisorQueueItemState state = SupervisorQueueItemState::queued;
    std::optional<SupervisorPauseReason> pauseReason;
    /// When it was queued; never changes.
    Date createdAt;
    /// When its state last changed.
    Date updatedAt;

    SupervisorQueueItem() = default;
    /// Trims the text and fingerprints the trimmed text.
    SupervisorQueueItem(Uuid id, Uuid sessionID, std::string_view text, SupervisorQueueItemState state,
                        std::optional<SupervisorPauseReason> pauseReason, Date createdAt, Date updatedAt);

    void pause(SupervisorPauseReason reason, Date at);
    void requireAttention(SupervisorPauseReason reason, Date at);
    /// Back to `queued`, without a reason.
    void rearm(Date at);

    friend bool operator==(const SupervisorQueueItem&, const SupervisorQueueItem&) = default;
};

/// Absent optionals are left out, never written as null.
void to_json(Json& out, const SupervisorQueueItem& item);
/// Every non-optional key is required; text and fingerprint are taken as stored.
void from_json(const Json& in, SupervisorQueueItem& item);

}  // namespace tolvarine
