/*
 * Builds the chief's control brief for a task by joining fixed operating-model text with details
 * of the task, its prompt and its context pack. brief() drives the work: it settles the model
 * route and endpoint, redacts the prompt, then feeds that redacted text to both modelPrompt and
 * chiefBackground. It prepares a model invocation request and stores it in the brief. The fixed
 * sections are vectors filled during static initialization, so brief() must not be called from
 * another file's static initializer, where they may still be empty.
 */
#include "oversight/ProjectChiefAgent.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "models/ModelInvocationAdapter.hpp"
#include "models/NativeOrchestratorAdapter.hpp"

#include <algorithm>
#include <optional>

namespace tolvarine {

namespace {

// The fixed sections of the chief's operating model, the same for every task.
const std::vector<std::string> chiefGoals = {
    "Keep one accountable chief agent over background, goals, constraints, resources, planning, execution checks, "
    "and closeout.",
    "Connect strategic reasoning to a model route while preserving local-first execution boundaries.",
    "Turn ambiguous product intent into MVP, roadmap, architecture, PDCA, STAR, and role handoff decisions.",
    "Improve all six delivery dimensions without substituting an arbitrary score for current evidence.",
};
// Adjacent literals without a comma are joined by the compiler: the third entry spans two
// literals, so this list has four entries, not five. Dropping a comma between entries would merge
// them without an error. The same holds for the other lists here.
const std::vector<std::string> chiefConstraints = {
    "Remote resources, external plugin installs, and cloud sync remain approval-gated.",
    "Model credentials are referenced by environment or Keychain only; plaintext keys are not stored.",
    "Raw private session bodies and secret-bearing files stay out of context packs, docs, logs, and persisted "
    "artifacts.",
    "Current repo facts, AGENTS rules, governed docs, and local verification outrank stale memory.",
};
const std::vector<std::string> chiefResources = {
    "Current ContextPack and trust-tiered evidence.",
    "Role routes for Chief, Router, Planner, Implementer, Reviewer, Docs, Release, and Specialist agents.",
    "Delegated Codex runtime for coding-capability coverage.",
    "SQLite local state, docs governance checks, smoke validation, and optional harness scripts.",
};
// Entries are in working order, and some wording relies on it: alternatives are compared before
// the plan is locked, and work is split only after the brief fixes scope. The steps are text
// carried in the brief; this code does not run or check them.
const std::vector<std::string> chiefCompletePlan = {
    "Collect current repo, docs, git, memory, harness, and release evidence.",
    "Ask the Chief route to normalize background, target outcome, constraints, resources, MVP, roadmap, and "
    "architecture.",
    "Compare a preferred approach with at least one bounded alternative before locking the execution plan.",
    "Use Planner and Router to split work only after the Chief brief fixes scope and acceptance.",
    "Delegate implementation to Codex or owned slices, keeping file ownership and worktree guidance explicit.",
    "Run review, docs governance, smoke/tests, and release checks as a repair-capable PDCA feedback loop.",
    "Reconcile Tools, Repair, Alternatives, Coherence, Evidence, and Scope before closeout.",
    "Persist brief, context, prompts, verification, review, and eval traces for replay without storing secrets.",
};
const std::vector<std::string> chiefMVP = {
    "Chief role exists in every task route.",
    "Chief brief is generated from the current task and ContextPack.",
    "Chief model invocation request is constructed with credential-reference boundaries.",
    "Workbench exposes Chief status, scope, plan, architecture, PDCA, STAR, and Rovero capability coverage.",
    "Run Control exposes all six delivery dimensions with status, evidence, and next action.",
};
const std::vector<std::string> chiefRoadmap = {
    "MVP: local Chief brief, model invocation plan, UI visibility, persistence, and smoke/test coverage.",
    "Next: optional live provider execution after user-configured endpoint/key validation.",
    "Later: Rovero message bus adapter, streamed Codex app-server sessions, team approvals, and cloud sync after "
    "explicit provisioning approval.",
};
const std::vector<std::string> chiefBusinessDecoupling = {
    "Separate project strategy from task execution.",
    "Separate product goals, user value, release acceptance, and documentation governance.",
    "Separate individual local workflow from future team/cloud sync.",
};
const std::vector<std::string> chiefSystemDecoupling = {
    "Keep SwiftUI workbench, TolvarineCore orchestration, adapters, local storage, and verification runners "
    "independent.",
    "Keep model invocation contracts separate from provider-specific live calls.",
    "Keep Chief planning read-only; implementation remains delegated to Codex or explicit role-owned slices.",
};
const std::vector<std::string> chiefBusinessArchitecture = {
    "Chief agent owns project intent and operating loop.",
    "Role agents own routing, planning, implementation, review, docs, release checks, and specialist analysis.",
    "Governed docs and verification evidence define the acceptance ledger.",
};
// Type names appear here as plain text, so renaming ProjectChiefAgent or NativeOrchestratorAdapter
// in code leaves these entries unchanged and they must be edited by hand.
const std::vector<std::string> chiefSystemArchitecture = {
    "ProjectChiefAgent builds structured briefs from TaskRun, ContextPack, ModelRoute, and custom endpoints.",
    "NativeOrchestratorAdapter provides the Chief model route.",
    "LocalSQLiteStore persists Chief briefs alongside workflow artifacts.",
    "Workbench renders Chief brief sections without requiring network calls.",
};
// Each entry opens with its phase name because the brief holds a flat list; the label and the
// position are all that tell the phases apart. chiefSTARFrame follows the same pattern.
const std::vector<std::string> chiefPDCALoop = {
    "Plan: Chief brief fixes scope, MVP, architecture, constraints, and route selection.",
    "Do: role agents execute owned work through Codex, local harnesses, or explicit handoff prompts.",
    "Check: reviewers, docs checks, smoke/tests, diff review, eval replay, and the six delivery dimensions compare "
    "output to acceptance.",
    "Act: residual risks, roadmap updates, docs versioning, and next-slice decisions feed the next brief.",
};
const std::vector<std::string> chiefSTARFrame = {
    "Situation: a local-first multi-project workflow needs one accountable controller above role agents.",
    "Task: convert high-level intent into a scoped, evidence-grounded, model-routed operating plan.",
    "Action: generate Chief brief, Rovero coordination map, role handoffs, and verification gates from current "
    "context.",
    "Result: the project has a repeatable strategic control surface before implementation or release work starts.",
};
const std::vector<std::string> chiefRoveroCapabilities = {
    "Intent envelope: package task background, goals, constraints, and evidence for downstream agents.",
    "Dispatch: route work to role agents with model policy, tool policy, and owned-path boundaries.",
    "Artifact handoff: carry plans, prompts, reviews, docs deltas, and verification reports between stages.",
    "Status return: surface progress, blockers, residual risks, and closeout evidence to the workbench.",
    "Escalation: stop or request approval when remote resources, secrets, or destructive actions appear.",
};

/// The first `limit` characters of the text followed by "...", or the whole text when it is no longer.
std::string chiefCutWithEllipsis(const std::string& text, std::size_t limit) {
    // A character takes at least one byte, so a text within the limit in bytes needs no grapheme
    // count. The dots come on top of the limit: with a limit of 5, "abcdefgh" becomes "abcde...",
    // 8 characters long. Four two-byte letters take 8 bytes but count as 4, so they are returned
    // whole.
    if (text.size() <= limit || graphemeCount(text) <= limit) return text;
    return graphemePrefix(text, limit) + "...";
}

// Yields five lines in a fixed order. The prompt is quoted as received, so the caller must redact
// it first, as brief() does.
std::vector<std::string> chiefBackground(const TaskRun& task, std::string_view prompt, const ContextPack& pack) {
    std::vector<std::string> lines;
    lines.push_back("Project path: " + task.projectPath);
    lines.push_back("Task type: " + enumString(task.taskType));
    // Trimming comes before the cut so that leading blanks do not use up the character limit.
    lines.push_back("Request: " + chiefCutWithEllipsis(trimmed(prompt), ProjectChiefAgent::requestLineCharacters));
    std::vector<std::string> firstTitles;
    // Only the first five titles are named, while the count in the line below covers the whole
    // pack: with 8 items the line says 8 item(s) and lists five titles. Testing the size first
    // keeps the index in range for shorter packs.
    for (std::size_t index = 0; index < pack.evidence.size() && index < 5; ++index)
        firstTitles.push_back(pack.evidence[index].title);
    // With no evidence the joined text is empty, and the line ends after the count, as in
    // "Evidence available: 0 item(s)."
    const auto named = join(firstTitles, ", ");
    lines.push_back("Evidence available: " + std::to_string(pack.evidence.size()) + " item(s)" +
                    (named.empty() ? std::string(".") : " including " + named + "."));
    // The six names are spelled out here, in chiefCompletePlan and in modelPrompt, not taken from
    // title(). A change to the dimensions must be repeated in those places, and in the count of 6
    // that overallState compares against.
    lines.push_back(
        "Evaluation baseline: Tools, Repair, Alternatives, Coherence, Evidence, and Scope are six required delivery "
        "lenses.");
    return lines;
}

}  // namespace

// Lays out the instructions first, then the task, the request and the evidence. The request goes
// in at full length, unlike the shortened one in the background, and is not redacted here, so
// callers must pass text that already is.
std::string ProjectChiefAgent::modelPrompt(const TaskRun& task, std::string_view originalPrompt,
                                           const ContextPack& contextPack) {
    std::string evidenceBlock;
    // Items past promptEvidenceItems are left out of the prompt text in pack order, with no
    // ranking, so the order of the pack decides what the model gets to read here.
    const auto listed = std::min(contextPack.evidence.size(), promptEvidenceItems);
    for (std::size_t index = 0; index < listed; ++index) {
        const auto& item = contextPack.evidence[index];
        // Adding the break before every item but the first leaves no trailing newline in the
        // block, since join supplies the one that follows.
        if (index > 0) evidenceBlock += '\n';
        evidenceBlock += std::to_string(index + 1) + ". " + item.title + " [" + enumString(item.source.trustTier) +
                         "] " + chiefCutWithEllipsis(trimmed(item.excerpt), promptExcerptCharacters);
    }
    // States the absence outright, so the "Evidence:" heading is not followed by nothing.
    if (listed == 0) evidenceBlock = "No evidence collected.";

    // The fourteen required sections named below match the fourteen section fields that brief()
    // fills, from background to roveroCapabilities. Adding or renaming a section means changing
    // both.
    const std::vector<std::string> lines = {
        "You are the Tolvarine Chief Agent. Produce a concise project-control brief grounded in the provided "
        "evidence.",
        "Required sections: background, goals, constraints, resources, complete plan, MVP, roadmap, business "
        "decoupling, system decoupling, business architecture, system architecture, PDCA loop, STAR frame, Rovero "
        "capabilities.",
        "Across those sections, explicitly cover Tools, Repair, Alternatives, Coherence, Evidence, and Scope without "
        "inventing a score or verification result.",
        "Keep remote provisioning approval-gated. Do not request or reveal secrets.",
        "",
        "Task: " + task.title,
        "Type: " + enumString(task.taskType),
        "Project: " + task.projectPath,
        "",
        "Original request:",
        std::string(originalPrompt),
        "",
        "Evidence:",
        evidenceBlock,
    };
    return join(lines, "\n");
}

// Route, endpoint and redacted request are settled before any field is filled, because the
// invocation request needs all three. The caller passes the time in, so the creation date does not
// depend on a clock read here.
ProjectChiefBrief ProjectChiefAgent::brief(const TaskRun& task, std::string_view prompt, const ContextPack& contextPack,
                                           const std::vector<ModelRoute>& routes,
                                           const std::vector<UserModelEndpoint>& customModels, Date now) const {
    // The first route with the chief role wins and later ones are ignored.
    // NativeOrchestratorAdapter is asked for a route only when the list has none, so a route
    // chosen by the caller takes precedence.
    const auto chiefRoute = std::find_if(routes.begin(), routes.end(),
                                         [](const ModelRoute& route) { return route.role == AgentRole::chief; });
    const ModelRoute route =
        chiefRoute != routes.end() ? *chiefRoute : NativeOrchestratorAdapter{}.route(AgentRole::chief, customModels);
    std::optional<UserModelEndpoint> endpoint;
    // The match needs both an enabled endpoint and the provider of the route chosen above, and the
    // first hit wins. If a disabled endpoint for that provider comes before an enabled one, the
    // second is taken. Without a match the optional stays empty, and the request is built with no
    // endpoint.
    const auto usable = std::find_if(customModels.begin(), customModels.end(), [&](const UserModelEndpoint& candidate) {
        return candidate.enabled && candidate.provider == route.provider;
    });
    if (usable != customModels.end()) endpoint = *usable;

    // A prompt may carry a key the user pasted; the brief is stored and its prompt may be sent later.
    const auto request = SecretRedactor{}.redact(prompt).text;

    ProjectChiefBrief brief;
    // A fresh id on each call means that two briefs built from the same input are still separate
    // records; taskID is what ties them to the task.
    brief.id = Uuid::random();
    brief.taskID = task.id;
    brief.title = "Chief control brief for " + task.title;
    brief.route = route;
    // Uses the same route that the brief records, so the two agree. The prompt text lists a
    // limited number of evidence items, but the whole context pack is handed over beside it.
    brief.modelInvocation = ModelInvocationAdapter{}.request(
        AgentRole::chief, route, modelPrompt(task, request, contextPack), contextPack, endpoint);
    brief.evidenceTitles.reserve(contextPack.evidence.size());
    // Keeps the title of every evidence item in pack order, including those beyond the five named
    // in the background and those left out of the prompt.
    for (const auto& item : contextPack.evidence) brief.evidenceTitles.push_back(item.title);
    brief.background = chiefBackground(task, request, contextPack);
    // From here to roveroCapabilities the sections are the fixed lists; of the fourteen, only
    // background varies with the task, the prompt and the evidence.
    brief.goals = chiefGoals;
    brief.constraints = chiefConstraints;
    brief.resources = chiefResources;
    brief.completePlan = chiefCompletePlan;
    brief.mvp = chiefMVP;
    brief.roadmap = chiefRoadmap;
    brief.businessDecoupling = chiefBusinessDecoupling;
    brief.systemDecoupling = chiefSystemDecoupling;
    brief.businessArchitecture = chiefBusinessArchitecture;
    brief.systemArchitecture = chiefSystemArchitecture;
    brief.pdcaLoop = chiefPDCALoop;
    brief.starFrame = chiefSTARFrame;
    brief.roveroCapabilities = chiefRoveroCapabilities;
    // Held to the whole second the stored form keeps, so a brief read back equals the one built.
    brief.createdAt = wholeSeconds(now);
    return brief;
}

}  // namespace tolvarine
