// One short line of an agent session's transcript.
#pragma once

#include "codex/CodexAppServerTranscriptEntryKind.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>

namespace tolvarine {

struct CodexAppServerTranscriptEntry {
    /// A new random identifier for every entry made.
    Uuid id;
    CodexAppServerTranscriptEntryKind kind = CodexAppServerTranscriptEntryKind::system;
    /// The redacted, cut text of the line.
    std::string text;
    /// The time of the event that made the entry; merging more text into it does not change it.
    Date createdAt;

    friend bool operator==(const CodexAppServerTranscriptEntry&, const CodexAppServerTranscriptEntry&) = default;
};

void to_json(Json& out, const CodexAppServerTranscriptEntry& entry);
/// Requires all four keys; takes the text as written (no redaction, no cut).
void from_json(const Json& in, CodexAppServerTranscriptEntry& entry);

}  // namespace tolvarine
