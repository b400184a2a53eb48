/*
 * Joins the prompt and the project folder's name into one query: "fix tests" in /work/app gives
 * "fix tests app".
 */
#include "evidence/EvidenceQuery.hpp"

#include "foundation/Paths.hpp"

namespace tolvarine {

std::string EvidenceQuery::of(std::string_view prompt, const std::filesystem::path& projectRoot) {
    return std::string(prompt) + " " + lastPathComponent(standardizedPath(projectRoot.string()));
}

}  // namespace tolvarine
