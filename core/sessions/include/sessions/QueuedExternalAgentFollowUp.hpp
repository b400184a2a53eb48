// A light form of one queued follow-up, without state or fingerprint.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"

#include <string>

namespace tolvarine {

/// The text is kept as given, not trimmed. It has no stored form.
struct QueuedExternalAgentFollowUp {
    Uuid id;
    std::string text;
    Date createdAt;

    friend bool operator==(const QueuedExternalAgentFollowUp&, const QueuedExternalAgentFollowUp&) = default;
};

}  // namespace tolvarine
