/*
 * Creates prompt assemblies and limits what a saved one holds. The JSON carries identifiers, the
 * evidence count and the prompt's fingerprint but neither prompt text, so a decoded assembly has
 * both texts empty and is marked needsReassembly.
 */
#include "context/PromptAssembly.hpp"

#include "context/PromptPrivacy.hpp"

#include <chrono>
#include <utility>

namespace tolvarine {

PromptAssembly PromptAssembly::make(Uuid id, std::optional<Uuid> taskID, std::string originalPrompt,
                                    std::string assembledPrompt, std::int64_t evidenceCount,
                                    std::optional<Uuid> contextPackID, std::vector<Uuid> evidenceIDs,
                                    PersistenceState persistenceState, Date createdAt) {
    PromptAssembly assembly;
    assembly.id = id;
    assembly.taskID = taskID;
    // Must come before the move on the next line, which would leave `originalPrompt` without its
    // text to hash.
    assembly.promptFingerprint = PromptPrivacy::fingerprint(originalPrompt);
    assembly.originalPrompt = std::move(originalPrompt);
    assembly.assembledPrompt = std::move(assembledPrompt);
    assembly.contextPackID = contextPackID;
    assembly.evidenceIDs = std::move(evidenceIDs);
    assembly.evidenceCount = evidenceCount;
    assembly.persistenceState = persistenceState;
    assembly.createdAt = createdAt;
    return assembly;
}

void to_json(Json& out, const PromptAssembly& assembly) {
    out = Json::object();
    out["id"] = json::encode(assembly.id);
    json::setOptional(out, "taskID", assembly.taskID);
    out["promptFingerprint"] = assembly.promptFingerprint;
    json::setOptional(out, "contextPackID", assembly.contextPackID);
    out["evidenceIDs"] = json::encode(assembly.evidenceIDs);
    out["evidenceCount"] = assembly.evidenceCount;
    // Written as a constant, whatever the state in memory, because the texts a ready assembly
    // needs are not saved with it.
    out["persistenceState"] = json::encode(PromptAssembly::PersistenceState::needsReassembly);
    out["createdAt"] = json::encode(assembly.createdAt);
}

void from_json(const Json& in, PromptAssembly& assembly) {
    json::requireObject(in);
    // Used solely to derive a fingerprint when the record has none; the text itself is not kept.
    const auto legacyPrompt = json::valueOr<std::string>(in, "originalPrompt", "");
    const auto id = json::optional<Uuid>(in, "id");
    // A record without an id gets a fresh random one at each decoding, so reading it twice gives
    // two different ids.
    assembly.id = id ? *id : Uuid::random();
    assembly.taskID = json::optional<Uuid>(in, "taskID");
    // The target may be an object that already held texts, which must not remain beside the new
    // identifiers.
    assembly.originalPrompt.clear();
    assembly.assembledPrompt.clear();
    const auto fingerprint = json::optional<std::string>(in, "promptFingerprint");
    assembly.promptFingerprint = fingerprint ? *fingerprint : PromptPrivacy::fingerprint(legacyPrompt);
    assembly.contextPackID = json::optional<Uuid>(in, "contextPackID");
    assembly.evidenceIDs = json::valueOr<std::vector<Uuid>>(in, "evidenceIDs", {});
    const auto count = json::optional<std::int64_t>(in, "evidenceCount");
    // A stored count wins even if it differs from the list; without one, three ids give a count of
    // 3.
    assembly.evidenceCount = count ? *count : static_cast<std::int64_t>(assembly.evidenceIDs.size());
    assembly.persistenceState = PromptAssembly::PersistenceState::needsReassembly;
    const auto createdAt = json::optional<Date>(in, "createdAt");
    assembly.createdAt = createdAt ? *createdAt : currentDate();
}

}  // namespace tolvarine
