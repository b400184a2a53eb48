// Thrown by the capability probe of an agent program whose stop was requested: its commands were ended
// at once, and what they had found is dropped.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvarine {

struct AgentProbeCancelled : std::runtime_error {
    /// "The <agent> capability probe was cancelled."
    explicit AgentProbeCancelled(std::string_view agent)
        : std::runtime_error("The " + std::string(agent) + " capability probe was cancelled.") {}
};

}  // namespace tolvarine
