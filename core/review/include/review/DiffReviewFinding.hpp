// One finding of a whole-task diff review: a changed file that deserves attention, and why.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>

namespace tolvarine {

struct DiffReviewFinding {
    Uuid id{};
    /// Free text; the builder writes "high".
    std::string severity;
    /// The changed path as listed in the report.
    std::string file;
    std::string message;

    friend bool operator==(const DiffReviewFinding&, const DiffReviewFinding&) = default;
};

void to_json(Json& out, const DiffReviewFinding& finding);
/// Every key is required.
void from_json(const Json& in, DiffReviewFinding& finding);

}  // namespace tolvarine
