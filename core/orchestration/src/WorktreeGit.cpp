/*
 * Runs git through the process runner and turns the result into a step that callers can both
 * record and parse. The evidence keeps what was printed, runner markers included; the output holds
 * standard output alone; the listing holds both streams cut back to whole lines. The complete flag
 * is cleared when text was lost, so a caller can tell a short answer from a shortened one. The
 * helpers below split such text into lines and paths.
 */
#include "WorktreeGit.hpp"

#include "foundation/ProcessResult.hpp"
#include "foundation/Text.hpp"

#include <csignal>
#include <exception>
#include <unordered_set>
#include <utility>

namespace tolvarine::orchestration_detail {

namespace {

/// The stream without the runner's markers, and whether any was there.
std::pair<std::string_view, bool> withoutRunnerMarkers(std::string_view stream) {
    bool cut = false;
    // The order matters: a stream that ends with the truncation marker followed by the
    // forced-close marker loses both.
    for (const auto marker : {ProcessResult::forcedClosedMarker, ProcessResult::truncatedMarker}) {
        if (stream.ends_with(marker)) {
            stream.remove_suffix(marker.size());
            cut = true;
        }
    }
    return {stream, cut};
}

/// The text up to and including its last line break: a line cut short names no real path.
std::string_view wholeLines(std::string_view text) {
    // "a.txt\nb.t" becomes "a.txt\n"; a text without a line break becomes empty, as its only line
    // may be cut.
    const auto lastBreak = text.find_last_of("\n\r");
    return lastBreak == std::string_view::npos ? std::string_view{} : text.substr(0, lastBreak + 1);
}

}  // namespace

// Success is required as well, because a failed command may print nothing. The summary includes
// standard error, so a mere warning also makes this false.
bool GitStep::clean() const {
    return succeeded() && trimmed(evidence.summary).empty();
}

GitStep runGit(ProcessRunning& runner, const Clock& clock, const std::string& directory,
               const std::vector<std::string>& arguments, GitLimits limits, std::size_t summaryCharacters,
               std::stop_token stop) {
    std::vector<std::string> words{"git", "-C", directory};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ProcessRunOptions options;
    options.timeoutSeconds = limits.timeoutSeconds;
    options.outputLimit = limits.outputLimit;

    GitStep step;
    step.evidence.id = Uuid::random();
    // A stop requested beforehand still yields a step with its command and time, but marked as
    // never started, so that its empty text is not read as git's answer.
    if (stop.stop_requested()) {
        step.evidence.command = join(words, " ");
        step.evidence.ranAt = clock.now();
        step.cancelled = true;
        step.started = false;
        step.complete = false;
        return step;
    }
    ProcessResult result;
    try {
        result = runner.run("/usr/bin/env", words, std::nullopt, options, std::move(stop));
    } catch (const std::exception& error) {
        step.evidence.command = join(words, " ");
        // A run that throws is reported as a step with a non-zero code, and the exception's text
        // stands in both summary and listing, where callers look for the reason.
        step.evidence.exitCode = 127;
        step.evidence.summary = error.what();
        step.evidence.ranAt = clock.now();
        step.listing = step.evidence.summary;
        return step;
    }

    step.evidence.command = join(result.command, " ");
    step.evidence.exitCode = result.exitCode;
    // A git ended early can still leave status 0; the signal number replaces it so that the step
    // does not pass for a success.
    if ((result.timedOut || result.cancelled) && result.exitCode == 0) step.evidence.exitCode = SIGTERM;
    step.cancelled = result.cancelled;
    step.warned = !trimmed(result.stderr).empty();
    {
        // Output is not bound by summaryCharacters, nor cut back to whole lines, so parsers of
        // long answers should use it and check complete.
        auto [text, cut] = withoutRunnerMarkers(result.stdout);
        step.output = std::string(text);
        if (cut) step.complete = false;
    }

    std::vector<std::string> printed;
    std::vector<std::string> listed;
    for (const auto* stream : {&result.stdout, &result.stderr}) {
        // Blank streams are skipped so that the join adds no stray line break. Standard output
        // comes first in both lists.
        if (trimmed(*stream).empty()) continue;
        printed.push_back(*stream);
        auto [text, cut] = withoutRunnerMarkers(*stream);
        if (cut) {
            step.complete = false;
            text = wholeLines(text);
        }
        listed.emplace_back(text);
    }
    const auto summary = join(printed, "\n");
    step.evidence.summary = graphemePrefix(summary, summaryCharacters);
    // The summary is a prefix of the joined text, so fewer bytes mean that something was cut off.
    if (step.evidence.summary.size() < summary.size()) step.complete = false;
    const auto listing = join(listed, "\n");
    step.listing = graphemePrefix(listing, summaryCharacters);
    // The character limit may fall in the middle of a line, and the broken last line must not be
    // taken for a path.
    if (step.listing.size() < listing.size()) step.listing = std::string(wholeLines(step.listing));
    step.evidence.ranAt = clock.now();
    return step;
}

// Gives an empty string when there is no line, and does not trim the line it returns.
std::string firstLine(std::string_view text) {
    const auto lines = nonEmptyLinePieces(text);
    return lines.empty() ? std::string() : std::string(lines.front());
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> lines;
    for (const auto line : nonEmptyLinePieces(text)) {
        auto piece = trimmed(line);
        if (!piece.empty()) lines.push_back(std::move(piece));
    }
    return lines;
}

// Reads git's short status: " M src/a.cpp" gives "src/a.cpp", and "R  old.txt -> new.txt" gives
// "new.txt", the name after the rename.
std::vector<std::string> statusPaths(std::string_view text) {
    std::vector<std::string> paths;
    for (const auto line : nonEmptyLinePieces(text)) {
        if (trimmed(line).empty()) continue;
        // Only the end is trimmed: the two status columns at the start may be blank.
        // (A leading letter keeps `trimmed` off the start.)
        std::string_view rest = line.substr(0, trimmed("x" + std::string(line)).size() - 1);
        // Two characters or fewer are only the status columns, with no path behind them.
        if (graphemeCount(rest) <= 2) continue;
        // Drops the two columns and the blank after them; min keeps the removal within the line,
        // which is counted in bytes here but in graphemes above.
        rest.remove_prefix(std::min<std::size_t>(3, rest.size()));
        if (const auto arrow = rest.rfind(" -> "); arrow != std::string_view::npos) rest.remove_prefix(arrow + 4);
        while (rest.starts_with('"')) rest.remove_prefix(1);
        while (rest.ends_with('"')) rest.remove_suffix(1);
        paths.emplace_back(rest);
    }
    return paths;
}

// Keeps the first of equal texts and the original order. The set stores its own copy, so moving
// the text out afterwards is sound.
std::vector<std::string> uniqued(std::vector<std::string> texts) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    for (auto& text : texts) {
        if (seen.insert(text).second) out.push_back(std::move(text));
    }
    return out;
}

}  // namespace tolvarine::orchestration_detail
