/*
 * Turns the result of a finished process into the evidence kept of it, and converts that evidence
 * to and from JSON. Both public overloads end in one builder, which differs only in whether a
 * prompt has to be hidden. The text passes through masking, joining, redaction and the cut to
 * length, in that order.
 */
#include "workflow/CommandEvidence.hpp"

#include "evidence/EvidenceText.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "workflow/PromptMask.hpp"

#include <vector>

namespace tolvarine {

void to_json(Json& out, const CommandEvidence& evidence) {
    out = Json::object();
    out["id"] = json::encode(evidence.id);
    out["command"] = evidence.command;
    json::setOptional(out, "exitCode", evidence.exitCode);
    out["summary"] = evidence.summary;
    out["ranAt"] = json::encode(evidence.ranAt);
}

void from_json(const Json& in, CommandEvidence& evidence) {
    evidence.id = json::required<Uuid>(in, "id");
    evidence.command = json::required<std::string>(in, "command");
    evidence.exitCode = json::optional<std::int32_t>(in, "exitCode");
    evidence.summary = json::required<std::string>(in, "summary");
    evidence.ranAt = json::required<Date>(in, "ranAt");
}

namespace {

// A null prompt means the command was given none, so only secrets are hidden.
CommandEvidence build(const ProcessResult& result, const PromptMask* prompt, Date ranAt) {
    const SecretRedactor redactor;
    std::vector<std::string> printed;
    for (const auto* stream : {&result.stdout, &result.stderr}) {
        // Masked per stream, before joining: a cut-off echo is recognised only at the end of a
        // stream, and the end of stdout would otherwise lie in the middle of the text.
        auto text = prompt != nullptr ? prompt->masked(*stream) : *stream;
        if (!trimmed(text).empty()) printed.push_back(std::move(text));
    }
    // Redacted before the cut, so that a secret cut in half at the limit cannot slip past the patterns.
    auto summary = redactor.redact(join(printed, "\n")).text;
    // When both flags are set, only the timeout is noted.
    if (result.timedOut) {
        summary += CommandEvidence::timedOutMarker;
    } else if (result.cancelled) {
        summary += CommandEvidence::stoppedMarker;
    }

    CommandEvidence evidence;
    evidence.id = Uuid::random();
    // The words are compared with the prompt before redaction, which could alter a word so that it
    // no longer matches.
    evidence.command =
        redactor.redact(prompt != nullptr ? prompt->commandText(result.command) : join(result.command, " ")).text;
    const bool interrupted = result.timedOut || result.cancelled;
    // An interrupted run with code 0 would read as a success, so its code is left empty. A
    // timed-out run that ended with 1 keeps the 1, and an uninterrupted run keeps its code
    // whatever it is.
    if (!interrupted || result.exitCode != 0) evidence.exitCode = result.exitCode;
    evidence.summary = EvidenceText::cut(summary, CommandEvidence::summaryCharacterLimit);
    evidence.ranAt = ranAt;
    return evidence;
}

}  // namespace

CommandEvidence commandEvidence(const ProcessResult& from, Date ranAt) {
    return build(from, nullptr, ranAt);
}

CommandEvidence commandEvidence(const ProcessResult& from, const PromptMask& prompt, Date ranAt) {
    return build(from, &prompt, ranAt);
}

}  // namespace tolvarine
