/*
 * Builds one prompt from a fixed preamble, the task's header, the original request, numbered
 * evidence and a closing checklist, then wraps the text and its identifiers in a PromptAssembly.
 * Task and context pack are optional and only read; a null one drops its section or has a fixed
 * sentence put in its place. The clock supplies the creation time and has no influence on the
 * text.
 */
#include "context/PromptAssembler.hpp"

#include "foundation/Text.hpp"

#include <string_view>

namespace tolvarine {

namespace {

// Ends in a blank line, so the task header can be appended directly and still starts a new
// paragraph.
constexpr std::string_view preamble =
    "You are running inside Tolvarine. Use the task context below before acting.\n"
    "Treat workspace governance evidence as binding project policy unless current repo/runtime facts prove a "
    "narrower exception.\n"
    "Treat historical conversation summaries and local memory as prior decision signals; when they are stale, "
    "verify cheaply before making current claims.\n"
    "Treat external research as advisory discovery evidence only. Verify current support, permissions, privacy, "
    "cost, and licensing before relying on it.\n"
    "\n";

// The last entry has no line feed, and neither does the assembled prompt, which ends with this
// text.
constexpr std::string_view checklist =
    "- Preserve unrelated user changes.\n"
    "- Follow AGENTS, shared governance, and project documentation evidence before applying generic defaults.\n"
    "- Use local memory and historical conversation summaries to preserve prior decisions and user preferences.\n"
    "- Do not invent verification or live/deployed state.\n"
    "- Keep secrets and raw private session bodies out of outputs, context packs, logs, docs, and persisted "
    "artifacts.\n"
    "- Treat preflight plugin and Skill candidates as suggestions; never install or invoke an external capability "
    "without explicit user approval.\n"
    "- Update governed docs/version/changelog for meaningful product or technical changes.\n"
    "- Report skipped checks and residual risks explicitly.";

// The static is built once, on first use, and lives until program exit, so the pointer a
// default-built assembler keeps does not dangle.
const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

// Leaves out a final line feed because assemble opens the next section with a blank line of its
// own.
std::string headerLines(const TaskRun& task) {
    std::vector<std::string> roles;
    roles.reserve(task.roles.size());
    for (auto role : task.roles) roles.push_back(enumString(role));
    return "Task: " + task.title + "\nTask type: " + enumString(task.taskType) + "\nProject: " + task.projectPath +
           "\nRoles: " + join(roles, ", ");
}

// A source is shown as its path, else its command, else its label.
const std::string& shownSource(const CapabilitySource& source) {
    if (source.path) return *source.path;
    if (source.command) return *source.command;
    return source.label;
}

// `index` counts from 0 but the label from 1, so index 0 is shown as "[1]".
std::string evidenceBlock(std::size_t index, const ContextEvidence& item) {
    // Appended piece by piece: GCC 12 at -O3 takes `"[" + std::string&&` for an overflowing copy.
    std::string block = "[";
    block += std::to_string(index + 1);
    block += "] ";
    block += item.title;
    block += "\nTrust: ";
    block += enumString(item.source.trustTier);
    block += "\nSource: ";
    block += shownSource(item.source);
    block += "\nRedaction: ";
    block += enumString(item.redactionStatus);
    block += "\n";
    block += item.excerpt;
    return block;
}

}  // namespace

PromptAssembler::PromptAssembler() : m_clock(&systemClock()) {}

PromptAssembly PromptAssembler::assemble(const std::string& originalPrompt, const TaskRun* task,
                                         const ContextPack* contextPack) const {
    // A static empty list gives the reference below something lasting to bind to when there is no
    // pack, and spares a copy of the evidence when there is one.
    static const std::vector<ContextEvidence> noEvidence;
    const auto& evidence = contextPack ? contextPack->evidence : noEvidence;

    std::string text(preamble);
    if (task) text += headerLines(*task);
    text += "\n\nOriginal request:\n";
    text += originalPrompt;
    text += "\n\nContext evidence:\n";
    // A missing pack and a pack without evidence read the same in the prompt.
    if (evidence.empty()) {
        text += "No context evidence was collected.";
    } else {
        for (std::size_t index = 0; index < evidence.size(); ++index) {
            if (index > 0) text += "\n\n";
            text += evidenceBlock(index, evidence[index]);
        }
    }
    text += "\n\nAcceptance checklist:\n";
    text += checklist;

    // Kept in the order of the numbered blocks, so the item labelled "[3]" in the text is
    // evidenceIDs[2].
    std::vector<Uuid> evidenceIDs;
    evidenceIDs.reserve(evidence.size());
    for (const auto& item : evidence) evidenceIDs.push_back(item.id);

    // The task's own id wins over the one in the pack; with neither, the assembly has no task id.
    std::optional<Uuid> taskID;
    if (task) {
        taskID = task->id;
    } else if (contextPack) {
        taskID = contextPack->taskID;
    }
    std::optional<Uuid> contextPackID;
    if (contextPack) contextPackID = contextPack->id;

    // Counted before the call below because arguments are evaluated in no fixed order: size()
    // beside the std::move could see a vector that is already emptied.
    const auto evidenceCount = static_cast<std::int64_t>(evidenceIDs.size());
    return PromptAssembly::make(Uuid::random(), taskID, originalPrompt, std::move(text), evidenceCount, contextPackID,
                                std::move(evidenceIDs), PromptAssembly::PersistenceState::readyInCurrentProcess,
                                m_clock->now());
}

}  // namespace tolvarine
