// How the known knowledge sources take in the sources of the current evidence: a source seen again keeps
// its identity and takes the fresh validity, time and channels; a new one is added; one no longer seen
// stays, invalid.
#pragma once

#include "evidence/KnowledgeSourceReference.hpp"

#include <vector>

namespace tolvarine {

struct KnowledgeSourceMerge {
    /// The known sources merged with the fresh ones (matched by source and content fingerprint), one entry
    /// per id, newest `updatedAt` first; sources of equal time keep no particular order.
    static std::vector<KnowledgeSourceReference> merged(const std::vector<KnowledgeSourceReference>& known,
                                                        const std::vector<KnowledgeSourceReference>& fresh);
};

}  // namespace tolvarine
