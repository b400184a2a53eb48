// One check of a pull request, bounded: its name, state, link and times, never its log.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace tolvarine {

struct CheckRunSummary {
    static constexpr std::size_t nameLimit = 200;
    static constexpr std::size_t stateLimit = 100;

    /// Redacted, at most 200 characters.
    std::string name;
    /// As gh reports it, at most 100 characters.
    std::string state;
    std::optional<std::string> link;
    std::optional<Date> startedAt;
    std::optional<Date> completedAt;

    /// The summary with its name redacted and cut and its state cut.
    static CheckRunSummary normalized(CheckRunSummary summary);

    /// Name, "|" and link (empty when absent): two checks with the same name and link share it.
    std::string id() const { return name + "|" + link.value_or(std::string()); }

    friend bool operator==(const CheckRunSummary&, const CheckRunSummary&) = default;
};

void to_json(Json& out, const CheckRunSummary& summary);
/// `name` and `state` are required; the values are taken as stored.
void from_json(const Json& in, CheckRunSummary& summary);

}  // namespace tolvarine
