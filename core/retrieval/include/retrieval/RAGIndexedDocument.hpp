// One indexed file of the project index: where it lies, its language, size, modification date and the
// hash of its bytes. The index never holds the file's text.
#pragma once

#include "context/RAGRetrievalStatus.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "retrieval/RAGDigest.hpp"
#include "retrieval/RAGIndexLanguage.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct RAGIndexedDocument {
    /// Relative to the project root, components joined by "/".
    std::string relativePath;
    RAGIndexLanguage language = RAGIndexLanguage::text;
    /// In bytes, as the file system reports it.
    std::int64_t size = 0;
    /// The distant past when the file system reports no modification date.
    Date modifiedAt = distantPast;
    /// SHA-256 of the file's raw bytes, not trimmed.
    RAGDigest contentFingerprint;
    RAGRetrievalStatus indexStatus = RAGRetrievalStatus::complete;

    friend bool operator==(const RAGIndexedDocument&, const RAGIndexedDocument&) = default;
};

void to_json(Json& out, const RAGIndexedDocument& document);
/// Every key is required; an unknown language or status, or a digest that is not 64 hexadecimal
/// digits, fails.
void from_json(const Json& in, RAGIndexedDocument& document);

}  // namespace tolvarine
