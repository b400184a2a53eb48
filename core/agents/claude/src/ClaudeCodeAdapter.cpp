/*
 * Builds the command line for one Claude Code turn and probes the installed program for what it
 * offers. Both kinds of turn go through one plan function, which checks and trims the request and
 * then places the prompt either among the arguments or on standard input. The manifest comes from
 * separate short runs of the program through the shared process runner, and a run that fails only
 * leaves its own part unanswered. A requested stop ends the probing with an exception instead of a
 * partial manifest. Text shown from the version probe and the print-mode answer passes the secret
 * redactor first.
 */
#include "claude/ClaudeCodeAdapter.hpp"

#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/ProgramLookup.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace tolvarine {

namespace {

// Applies to each probe separately. The three probes of a manifest run one after another, so an
// unresponsive program can hold buildManifest for about 30 seconds.
constexpr double probeTimeoutSeconds = 10;
constexpr std::int64_t versionOutputLimit = 2'000;
constexpr std::int64_t helpOutputLimit = 24'000;
constexpr std::int64_t statusOutputLimit = 4'000;

/// Calls `visit` with each line between line-break characters (line feed, vertical tab, form feed,
/// carriage return, CR LF as one, U+0085, U+2028, U+2029), empty lines left out, until it returns true.
template <typename Visit>
void forEachNonEmptyLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    std::size_t index = 0;
    // Ends the current line at `end` and moves both positions past its break. For "a\r\nb", the
    // break at 1 is two bytes long, so "a" is visited and scanning goes on at 3. An empty line is
    // never passed to `visit`, and its result counts as "go on".
    const auto emit = [&](std::size_t end, std::size_t breakLength) {
        const bool done = end > start && visit(text.substr(start, end - start));
        index = end + breakLength;
        start = index;
        return done;
    };
    while (index < text.size()) {
        const char c = text[index];
        const auto rest = text.substr(index);
        std::size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f') {
            breakLength = 1;
        } else if (c == '\r') {
            // CR LF has to be taken as one break here; the vertical tab, form feed and lone line
            // feed are handled above, and a lone carriage return is one byte.
            breakLength = rest.starts_with("\r\n") ? 2 : 1;
        } else if (rest.starts_with("\xC2\x85")) {
            // Comparing bytes is enough for the multi-byte breaks: in valid UTF-8 a lead byte such
            // as C2 or E2 cannot occur inside another character.
            breakLength = 2;
        } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++index;
        } else if (emit(index, breakLength)) {
            return;
        }
    }
    // The last line may have no break after it. When the text is empty or ends in a break, `start`
    // equals the size and nothing is visited.
    emit(text.size(), 0);
}

std::optional<std::string> versionLine(const std::optional<ProcessResult>& result) {
    if (!result || !result->succeeded()) return std::nullopt;
    std::optional<std::string> version;
    // The joined text is a temporary that lives only until this call returns, so the visitor must
    // store a string of its own and not the view it is given.
    forEachNonEmptyLine(result->stdout + result->stderr, [&version](std::string_view line) {
        // The line walk drops only empty lines; a line of spaces is skipped here. The trimmed form
        // serves for this test alone, so the version keeps its surrounding spaces.
        if (trimmed(line).empty()) return false;
        // Shown as the program wrote it, but never with anything secret-shaped in it.
        version = SecretRedactor().redact(line).text;
        return true;
    });
    return version;
}

// Keeps "could not tell" apart from "not signed in". A run that gave no result, or a successful
// one whose output has no boolean "loggedIn", is unknown; even the string "true" does not count. A
// run that did not succeed is unauthenticated, whatever it printed.
ClaudeCodeAuthenticationStatus authenticationStatus(const std::optional<ProcessResult>& result) {
    if (!result) return ClaudeCodeAuthenticationStatus::unknown;
    if (!result->succeeded()) return ClaudeCodeAuthenticationStatus::unauthenticated;
    const auto status = json::tryParseOverflowAsNull(result->stdout);
    if (!status || !status->is_object()) return ClaudeCodeAuthenticationStatus::unknown;
    const Json* loggedIn = json::member(*status, "loggedIn");
    if (loggedIn == nullptr || !loggedIn->is_boolean()) return ClaudeCodeAuthenticationStatus::unknown;
    return loggedIn->get<bool>() ? ClaudeCodeAuthenticationStatus::authenticated
                                 : ClaudeCodeAuthenticationStatus::unauthenticated;
}

}  // namespace

// The program path is settled once here, so every plan and probe of this adapter uses the same
// one. A null clock is replaced by the system clock, but the runner has no substitute.
ClaudeCodeAdapter::ClaudeCodeAdapter(const std::optional<std::string>& claudePath,
                                     std::shared_ptr<ProcessRunning> runner,
                                     const ClaudeCodeExecutableResolver& resolver, std::shared_ptr<const Clock> clock)
    : m_claudePath(ProgramLookup::fixedPath(claudePath, resolver.candidatePaths(), "claude")),
      m_runner(std::move(runner)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    assert(m_runner != nullptr);
}

// ---- run plans ----------------------------------------------------------------------------------------

ClaudeCodeRunPlan ClaudeCodeAdapter::runPlan(const std::string& prompt, const std::filesystem::path& cwd,
                                             const std::optional<std::string>& model,
                                             ClaudeCodePermissionMode permissionMode,
                                             const std::optional<std::string>& resumeSessionID,
                                             const Uuid& sessionID) const {
    return plan(OutputMode::print, prompt, cwd, model, permissionMode, resumeSessionID, sessionID);
}

ClaudeCodeRunPlan ClaudeCodeAdapter::streamPlan(const std::string& prompt, const std::filesystem::path& cwd,
                                                const std::optional<std::string>& model,
                                                ClaudeCodePermissionMode permissionMode,
                                                const std::optional<std::string>& resumeSessionID,
                                                const Uuid& sessionID) const {
    return plan(OutputMode::stream, prompt, cwd, model, permissionMode, resumeSessionID, sessionID);
}

// Only these two exact names are shortened; any other name passes through unchanged. The caller
// trims first, so " claude-opus " still becomes "opus".
std::string ClaudeCodeAdapter::commandLineModel(std::string_view model) {
    if (model == "claude-sonnet") return "sonnet";
    if (model == "claude-opus") return "opus";
    return std::string(model);
}

ClaudeCodeRunPlan ClaudeCodeAdapter::plan(OutputMode mode, const std::string& prompt, const std::filesystem::path& cwd,
                                          const std::optional<std::string>& model,
                                          ClaudeCodePermissionMode permissionMode,
                                          const std::optional<std::string>& resumeSessionID,
                                          const Uuid& sessionID) const {
    // The checks run in a fixed order, prompt, folder, resume id, then print-mode length, and the
    // first that fails decides the error.
    auto trimmedPrompt = trimmed(prompt);
    if (trimmedPrompt.empty()) throw TolvarineError::commandFailed("Claude Code prompt is empty.");
    if (!isDirectory(cwd)) throw TolvarineError::commandFailed("Claude Code working directory is unavailable.");

    ClaudeCodeRunPlan plan;
    auto& arguments = plan.arguments;
    arguments = {"--print", "--output-format", mode == OutputMode::print ? "json" : "stream-json", "--permission-mode",
                 std::string(commandLineValue(permissionMode))};
    // Partial messages make the text arrive piece by piece, as the delta lines the stream parser
    // reads.
    if (mode == OutputMode::stream) {
        arguments.emplace_back("--verbose");
        arguments.emplace_back("--include-partial-messages");
    }
    if (model) {
        if (const auto trimmedModel = trimmed(*model); !trimmedModel.empty()) {
            arguments.emplace_back("--model");
            arguments.push_back(commandLineModel(trimmedModel));
        }
    }
    if (resumeSessionID) {
        if (!Uuid::parse(*resumeSessionID)) {
            throw TolvarineError::commandFailed("Claude Code resume session ID must be a UUID.");
        }
        // The program looks sessions up by their lower-case id; the plan keeps the id as it was given.
        arguments.emplace_back("--resume");
        arguments.push_back(lowercased(*resumeSessionID));
        plan.sessionID = *resumeSessionID;
    } else {
        // The plan and the program are given the same lower-case text, so the id can be matched
        // later. With a resume id, `sessionID` is not used at all.
        plan.sessionID = lowercased(sessionID.text());
        arguments.emplace_back("--session-id");
        arguments.push_back(plan.sessionID);
    }
    if (mode == OutputMode::print) {
        // The limit counts bytes, not characters, and includes the terminating null byte, so a
        // prompt of exactly maximumArgumentBytes is already too long.
        if (trimmedPrompt.size() >= ProcessRunning::maximumArgumentBytes) {
            // Refused here rather than by the launch, whose error would not say why.
            throw TolvarineError::commandFailed(
                "The prompt is too long to pass to Claude Code as one command-line argument (" +
                std::to_string(trimmedPrompt.size()) + " bytes; Linux allows at most " +
                std::to_string(ProcessRunning::maximumArgumentBytes - 1) + ").");
        }
        // Ends the options, so a prompt that begins with "-" is not read as one.
        arguments.emplace_back("--");
        arguments.push_back(std::move(trimmedPrompt));
    } else {
        // Standard input has no per-argument limit, hence no length check in this mode.
        plan.standardInput = std::move(trimmedPrompt);
    }
    plan.executable = m_claudePath;
    // The folder the program runs in is the one just checked, also when a link precedes a "..".
    plan.workingDirectory = standardizedExistingPath(cwd.string());
    plan.permissionMode = permissionMode;
    return plan;
}

// ---- installation probe -------------------------------------------------------------------------------

std::optional<ProcessResult> ClaudeCodeAdapter::probe(std::vector<std::string> arguments, std::int64_t outputLimit,
                                                      const std::stop_token& stop) const {
    // A stopped probe tells nothing, and the ones after it do not start.
    if (stop.stop_requested()) throw AgentProbeCancelled("Claude Code");
    ProcessRunOptions options;
    options.timeoutSeconds = probeTimeoutSeconds;
    options.outputLimit = outputLimit;
    std::optional<ProcessResult> result;
    try {
        result = m_runner->run(m_claudePath, arguments, std::nullopt, options, stop);
    } catch (const std::exception&) {
        // A program that cannot be started tells nothing; the other probes still run.
    }
    // Checked again because a run cut short by the stop may come back as a result or as a
    // swallowed exception; neither may pass for an answer.
    if (stop.stop_requested()) throw AgentProbeCancelled("Claude Code");
    return result;
}

ClaudeCodeManifest ClaudeCodeAdapter::buildManifest(std::stop_token stop) const {
    // Without this check, a stopped call would return an "unavailable" manifest when the program
    // is missing, since that path starts no probe.
    if (stop.stop_requested()) throw AgentProbeCancelled("Claude Code");
    ClaudeCodeManifest manifest;
    manifest.claudePath = m_claudePath;
    if (!isExecutableFile(m_claudePath)) {
        manifest.authenticationStatus = ClaudeCodeAuthenticationStatus::unavailable;
        manifest.generatedAt = m_clock->now();
        return manifest;
    }
    const auto version = probe({"--version"}, versionOutputLimit, stop);
    const auto help = probe({"--help"}, helpOutputLimit, stop);
    const auto status = probe({"auth", "status", "--json"}, statusOutputLimit, stop);

    manifest.version = versionLine(version);
    // A failed help run gives an empty text, so all three features below read as unavailable.
    const std::string helpText = help && help->succeeded() ? help->stdout + help->stderr : std::string();
    manifest.printModeAvailable = contains(helpText, "--print");
    manifest.resumeAvailable = contains(helpText, "--resume");
    manifest.permissionModesAvailable = contains(helpText, "--permission-mode");
    manifest.authenticationStatus = authenticationStatus(status);
    manifest.generatedAt = m_clock->now();
    return manifest;
}

// ---- print-mode reply ---------------------------------------------------------------------------------

std::optional<ClaudeCodePrintResponse> ClaudeCodeAdapter::parsePrintResponse(std::string_view output) {
    const auto reply = json::tryParseOverflowAsNull(output);
    if (!reply || !reply->is_object()) return std::nullopt;
    // A JSON object that does not fit the response type is treated like output that is no JSON:
    // the caller gets nothing rather than an exception.
    try {
        auto response = json::decode<ClaudeCodePrintResponse>(*reply);
        // The model's answer reaches evidence and the user; like every agent text, redacted first.
        if (response.result) response.result = SecretRedactor().redact(*response.result).text;
        return response;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// Swaps the JSON reply for its redacted answer and leaves the other fields alone. Output that does
// not parse, or a reply without a result, keeps its stdout; an empty result still replaces it.
ProcessResult ClaudeCodeAdapter::printReplyShown(ProcessResult result) {
    if (const auto reply = parsePrintResponse(result.stdout); reply && reply->result) result.stdout = *reply->result;
    return result;
}

}  // namespace tolvarine
