// One structural link from a chunk to something it names: today the modules and paths it imports,
// each as a salted digest.
#pragma once

#include "foundation/Json.hpp"
#include "retrieval/RAGDigest.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct RAGStructureEdge {
    RAGDigest sourceChunkID;
    /// Salted digest of the imported module or path as written in the import statement.
    RAGDigest targetDigest;
    /// "import", the only kind the index writes.
    std::string kind = "import";
    /// 1, the only distance the index writes.
    std::int64_t distance = 1;

    friend bool operator==(const RAGStructureEdge&, const RAGStructureEdge&) = default;
};

void to_json(Json& out, const RAGStructureEdge& edge);
/// Every key is required.
void from_json(const Json& in, RAGStructureEdge& edge);

}  // namespace tolvarine
