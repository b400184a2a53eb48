/*
 * Runs outside commands in the project folder and turns what they print into redacted evidence
 * items. All three collecting methods go through one run helper, which sets the time and output
 * limits, and each catches a runner that throws. They differ in what a failure leaves behind: a
 * general command still gives an item stating the reason, a git state command gives a problem in
 * place of an item, and the diff gives the hunks parsed from the output it got. No state changes
 * between calls, so the order of calls does not matter here.
 */
#include "evidence/CommandEvidenceSource.hpp"

#include "context/PromptPrivacy.hpp"
#include "evidence/EvidenceItem.hpp"
#include "evidence/EvidenceText.hpp"
#include "evidence/GitDiffHunkParser.hpp"
#include "evidence/GitStateCommand.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "foundation/Uuid.hpp"
#include "retrieval/RAGTokenEstimator.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace tolvarine {

namespace {

// Why a command that started gave no usable answer; nothing when it finished with status 0.
std::optional<std::string> unavailability(const ProcessResult& result) {
    // Tested before the other two outcomes, so a run flagged as timed out is reported as such
    // whatever its exit code says.
    if (result.timedOut) {
        return "Unavailable: the command timed out after " +
               std::to_string(static_cast<int>(CommandEvidenceSource::timeoutSeconds)) + " seconds.";
    }
    if (result.cancelled) return "Unavailable: the command was stopped.";
    if (result.exitCode != 0)
        return "Unavailable: the command exited with code " + std::to_string(result.exitCode) + ".";
    return std::nullopt;
}

// The time limit is the same for every command; only the output limit varies, since the diff has
// its own.
ProcessRunOptions limits(std::int64_t outputLimit) {
    ProcessRunOptions options;
    options.timeoutSeconds = CommandEvidenceSource::timeoutSeconds;
    options.outputLimit = outputLimit;
    return options;
}

}  // namespace

CommandEvidenceSource::CommandEvidenceSource(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor)
    : m_runner(std::move(runner)), m_redactor(std::move(redactor)) {}

// Lets the runner's exceptions through: each caller has to catch them, because each answers a
// failed start differently.
ProcessResult CommandEvidenceSource::run(const std::vector<std::string>& command,
                                         const std::filesystem::path& projectRoot, std::int64_t outputLimit,
                                         std::stop_token stop) const {
    return m_runner->run(std::string(environmentProgram), command, projectRoot.string(), limits(outputLimit),
                         std::move(stop));
}

ContextEvidence CommandEvidenceSource::commandEvidence(std::string_view title, const std::vector<std::string>& command,
                                                       const std::filesystem::path& projectRoot,
                                                       std::string_view emptySummary, std::stop_token stop) const {
    ProcessResult result;
    try {
        result = run(command, projectRoot, commandOutputLimit, std::move(stop));
    } catch (const std::exception& error) {
        // The reason may quote the command or the folder, which the project controls.
        auto item = EvidenceItem::make(std::string(title), std::string(title), std::nullopt, join(command, " "),
                                       m_redactor.redact("Command unavailable: " + std::string(error.what())),
                                       TrustTier::gitDiffOrRuntime, false);
        // Set after the item is built, so this fixed figure stands whatever the length of the
        // error text.
        item.tokenEstimate = 24;
        return item;
    }
    // A command that ran but failed also arrives here, and its item then opens with the reason.
    return outputItem(title, command, result, emptySummary);
}

CommandEvidenceSource::GitState CommandEvidenceSource::gitState(const GitStateCommand& command,
                                                                const std::filesystem::path& projectRoot,
                                                                std::stop_token stop) const {
    ProcessResult result;
    try {
        result = run(command.command, projectRoot, commandOutputLimit, std::move(stop));
    } catch (const std::exception&) {
        return {std::nullopt, GitRepositoryProblem::unreadable()};
    }
    // Must come before the exit code test: a stopped run says nothing about the repository, so
    // neither an item nor a problem is returned.
    if (result.cancelled) return {};
    if (result.timedOut || result.exitCode != 0) {
        auto problem = GitRepositoryProblem::of(result, projectRoot);
        // It may name the folder, which is the user's.
        problem.message = m_redactor.redact(problem.message).text;
        return {std::nullopt, std::move(problem)};
    }
    // Only a run that ended with status 0 gets this far, so the item never carries an
    // "Unavailable" line.
    return {outputItem(command.title, command.command, result, command.emptySummary), std::nullopt};
}

ContextEvidence CommandEvidenceSource::outputItem(std::string_view title, const std::vector<std::string>& command,
                                                  const ProcessResult& result, std::string_view emptySummary) const {
    std::vector<std::string> printed;
    // Standard output goes ahead of standard error. A stream of blanks alone is dropped, which
    // lets a silent command count as empty below; a kept stream is not trimmed.
    for (const auto* stream : {&result.stdout, &result.stderr}) {
        if (!trimmed(*stream).empty()) printed.push_back(*stream);
    }
    std::string text = join(printed, "\n");
    // The reason leads and the partial output follows: exit code 128 with "fatal: x" printed gives
    // "Unavailable: the command exited with code 128.", then "fatal: x" on the next line. The
    // empty summary is used only when a successful command printed nothing.
    if (const auto reason = unavailability(result)) {
        text = text.empty() ? *reason : *reason + "\n" + text;
    } else if (text.empty()) {
        text = std::string(emptySummary);
    }
    // The program that run starts is put in front, so the item shows the full command line.
    std::vector<std::string> words{std::string(environmentProgram)};
    words.insert(words.end(), command.begin(), command.end());
    return EvidenceItem::make(std::string(title), std::string(title), std::nullopt, join(words, " "),
                              m_redactor.redact(EvidenceText::cut(text, commandExcerptLimit)),
                              TrustTier::gitDiffOrRuntime, false);
}

std::vector<ContextEvidence> CommandEvidenceSource::gitDiffHunkEvidence(const std::filesystem::path& projectRoot,
                                                                        std::stop_token stop) const {
    const auto command = GitStateCommand::diffHunks();
    ProcessResult result;
    try {
        result = run(command, projectRoot, diffOutputLimit, std::move(stop));
    } catch (const std::exception&) {
        // Unlike a general command, a diff that cannot start leaves no item to say so.
        return {};
    }
    // Whatever a failed or cut-short run printed is still a correct diff up to where it stopped.
    auto hunks = GitDiffHunkParser::parse(result.stdout);
    // A change to a secret-bearing file (".env", a key) is left out as the index and every file read
    // leave the file out: redaction knows the usual shapes of a secret, not every value such a file holds.
    std::erase_if(hunks, [&](const GitDiffHunk& hunk) {
        // Judged on the path inside the project, so the name of a folder above it has no
        // influence.
        return m_redactor.status(hunk.relativePath) == RedactionStatus::blocked;
    });
    // Done after the blocked files are removed, so they do not use up places; the earliest hunks
    // in the parser's order stay.
    if (hunks.size() > maximumHunks) hunks.resize(maximumHunks);

    const std::string shownCommand = join(command, " ");
    const std::string root = projectRoot.string();
    std::vector<ContextEvidence> items;
    items.reserve(hunks.size());
    for (auto& hunk : hunks) {
        // Taken from the whole hunk before cutting and redaction, so two hunks that differ only
        // beyond the excerpt limit still get different fingerprints.
        const std::string fingerprint = PromptPrivacy::fingerprint(join(hunk.lines, "\n"));
        auto redacted = m_redactor.redact(EvidenceText::cut(join(hunk.lines, "\n"), hunkExcerptLimit));

        ContextEvidence item;
        item.id = Uuid::random();
        item.title = "Git diff: " + hunk.relativePath + ":" + std::to_string(hunk.startLine) + "-" +
                     std::to_string(hunk.endLine);
        item.source.label = "Git diff hunk";
        item.source.path = appendingPathComponent(root, hunk.relativePath);
        item.source.command = shownCommand;
        item.source.collectedAt = currentDate();
        item.source.trustTier = TrustTier::gitDiffOrRuntime;
        // Has to precede the move of the text on the next line; it measures the redacted excerpt,
        // not the whole hunk.
        item.tokenEstimate = RAGTokenEstimator::estimate(redacted.text);
        item.excerpt = std::move(redacted.text);
        item.redactionStatus = redacted.status;
        // All hunks carry the same command text, so the collector's de-duplication key would be
        // equal for all of them without this location; with it the key is path, lines and
        // fingerprint.
        item.sourceLocation = RAGSourceLocation::make(hunk.relativePath, hunk.startLine, hunk.endLine, fingerprint);
        item.contentFingerprint = fingerprint;
        item.retrievalChannels = {RAGRetrievalChannel::gitDiffHunk};
        // Because a score is already present, the collector's final scoring does not replace it
        // with one counted from search terms.
        item.scoreBreakdown = RAGScoreBreakdown{0.7, 0.98, 1.0, 1.0, 1.0, 0.83};
        item.structuralDistance = 0;
        item.matchReasons = {"current working-tree diff hunk"};
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace tolvarine
