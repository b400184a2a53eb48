// One installed skill or plugin that may serve a task's prompt, as the local catalog scan found it.
#pragma once

#include "capabilities/CapabilityCandidateKind.hpp"
#include "capabilities/CapabilityCandidateSource.hpp"
#include "foundation/Json.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct CapabilityCandidate {
    /// Redacted and cut to 120 characters; never empty.
    std::string name;
    /// Redacted and cut to 320 characters; may be empty.
    std::string summary;
    CapabilityCandidateKind kind = CapabilityCandidateKind::skill;
    CapabilityCandidateSource source = CapabilityCandidateSource::project;
    /// The manifest file's path as the scan reached it (links in it unresolved).
    std::string path;
    /// At least 1 in every scan result.
    std::int64_t relevanceScore = 0;

    /// The kind's name, ":" and the path: what identifies a candidate in lists. Never stored.
    std::string id() const;

    friend bool operator==(const CapabilityCandidate&, const CapabilityCandidate&) = default;
};

/// All six keys are written and required; kind and source are their case names. Other keys are ignored.
void to_json(Json& out, const CapabilityCandidate& candidate);
void from_json(const Json& in, CapabilityCandidate& candidate);

}  // namespace tolvarine
