// One term of one chunk in the project index, as a salted digest. A term digest and a chunk id make
// at most one posting.
#pragma once

#include "foundation/Json.hpp"
#include "retrieval/RAGDigest.hpp"
#include "retrieval/RAGPostingField.hpp"

#include <cstdint>

namespace tolvarine {

struct RAGIndexPosting {
    RAGDigest termDigest;
    RAGDigest chunkID;
    /// 1 when the term is among the chunk text's terms or the path's terms, 2 when among both.
    std::int64_t frequency = 1;
    RAGPostingField field = RAGPostingField::content;

    friend bool operator==(const RAGIndexPosting&, const RAGIndexPosting&) = default;
};

void to_json(Json& out, const RAGIndexPosting& posting);
/// Every key is required; `field` must be one of "definition", "test", "path", "content".
void from_json(const Json& in, RAGIndexPosting& posting);

}  // namespace tolvarine
