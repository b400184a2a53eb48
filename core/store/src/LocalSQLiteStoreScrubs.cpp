// Privacy scrubs: every open reads the rows that older builds may have written with private text and
// writes back their current form, which never carries that text. They run inside the schema script's
// transaction, so a failure leaves the database as it was.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "context/ContextPack.hpp"
#include "context/PromptAssembly.hpp"
#include "sessions/ExternalAgentSession.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::runPrivacyScrubs() {
    // Eval traces lose the prompt text that older forms kept in place of its fingerprint.
    scrubLegacyEvalTracePrompts();
    // Prompt assemblies lose their original and assembled prompt texts; context packs lose the excerpt of
    // every evidence item.
    scrubRewriteIfChanged<PromptAssembly>(tables::promptAssemblies,
                                          "Could not encode privacy-migrated prompt assembly.");
    scrubRewriteIfChanged<ContextPack>(tables::contextPacks, "Could not encode privacy-migrated context pack.");
    scrubLegacyTranscriptBodies();
}

void LocalSQLiteStore::scrubLegacyTranscriptBodies() {
    // Agent transcripts lose their entries and raw error messages: each row is brought to the form its
    // save writes. The stored form is stable under a second reduction, so rows already in it keep their
    // text and their time, and the newest-first order of the table survives every open.
    scrubRewriteIfChanged<CodexAppServerTranscript>(
        tables::codexAppServerTranscripts, "Could not encode payload as UTF-8 JSON.",
        [](const CodexAppServerTranscript& transcript) { return storedTranscript(transcript); });
    scrubRewriteIfChanged<ClaudeCodeSessionTranscript>(
        tables::claudeCodeSessionTranscripts, "Could not encode payload as UTF-8 JSON.",
        [](const ClaudeCodeSessionTranscript& transcript) { return storedTranscript(transcript); });
    scrubRewriteIfChanged<ExternalAgentSession>(
        tables::externalAgentSessions, "Could not encode payload as UTF-8 JSON.",
        [](const ExternalAgentSession& session) { return session.structuralPersistenceCopy(); });
}

}  // namespace tolvarine
