// The prompt built for one request. The texts live only in the running process: the stored form keeps
// identifiers, counts and the request's fingerprint, never a prompt text.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct PromptAssembly {
    enum class PersistenceState {
        /// Made by the assembler in this process; both texts are present.
        readyInCurrentProcess,
        /// Read back from the stored form; both texts are empty and the prompt must be assembled again.
        needsReassembly,
    };

    Uuid id;
    std::optional<Uuid> taskID;
    std::string originalPrompt;
    std::string assembledPrompt;
    std::string promptFingerprint;
    std::optional<Uuid> contextPackID;
    std::vector<Uuid> evidenceIDs;
    std::int64_t evidenceCount = 0;
    PersistenceState persistenceState = PersistenceState::needsReassembly;
    Date createdAt;

    /// Stores the values and sets `promptFingerprint` to the fingerprint of `originalPrompt`.
    static PromptAssembly make(Uuid id, std::optional<Uuid> taskID, std::string originalPrompt,
                               std::string assembledPrompt, std::int64_t evidenceCount,
                               std::optional<Uuid> contextPackID, std::vector<Uuid> evidenceIDs,
                               PersistenceState persistenceState, Date createdAt);

    friend bool operator==(const PromptAssembly&, const PromptAssembly&) = default;
};

TOLVARINE_ENUM_NAMES(PromptAssembly::PersistenceState, "readyInCurrentProcess", "needsReassembly");

/// Never writes a prompt text; always writes the state "needsReassembly".
void to_json(Json& out, const PromptAssembly& assembly);
/// Every key is optional and no prompt text is restored: a missing fingerprint comes from a legacy
/// `originalPrompt`, a missing id is drawn at random, a missing count is the number of evidence ids, a
/// missing time is the time of reading. The result is always `needsReassembly`.
void from_json(const Json& in, PromptAssembly& assembly);

}  // namespace tolvarine
