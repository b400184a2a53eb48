// Task start end to end: scratch git projects, a real index built into a real SQLite file through the
// store's opener, the budget over the project's guidance files, the manifest and pack the engine fills,
// and what a persisted task and pack keep of the prompt.
#include "workflow/LocalWorkflowEngine.hpp"

#include "EngineTestSupport.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"

#include "context/ContextBudgetPlan.hpp"
#include "context/PromptPrivacy.hpp"
#include "evidence/KnowledgeNamespace.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "governance/ExecutionToolCatalog.hpp"
#include "governance/LocalPolicyEngine.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "retrieval/RAGIndexCoordinator.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::EngineSetup;
using tolvarine::test::ScratchGitRepository;
namespace fs = std::filesystem;

namespace {

// The prompt names split_terms, so this file is one the retrieval can match by its symbol as well
// as by its words.
const std::string splitterSource = R"(def split_terms(text):
    """Split text into lower-cased search terms."""
    return [word.lower() for word in text.split()]
)";

// The second line never reaches a stored record: only the first line becomes the title.
const std::string taskPrompt =
    "Fix the splitter so that it keeps digits in `split_terms`\n"
    "Remember the phrase zebra-quartz-umbrella while doing it.";

std::string startTitle(std::string_view prompt) {
    return LocalWorkflowEngine::title(prompt);
}

// The namespace is derived from the project's root, which ties the card to that project. The state
// can be overridden to make a card that must not be used.
KnowledgeCard approvedCard(const fs::path& project, std::string title, std::string body,
                           KnowledgeCardState state = KnowledgeCardState::approved) {
    KnowledgeCard::Arguments arguments;
    arguments.id = Uuid::random();
    arguments.knowledgeNamespace = KnowledgeNamespace::forProjectRoot(project.string());
    // Copied before the title is moved on the next line; the other way round the subject could end
    // up empty.
    arguments.subject = title;
    arguments.title = std::move(title);
    arguments.approvedBody = std::move(body);
    arguments.state = state;
    arguments.createdAt = currentDate();
    arguments.updatedAt = arguments.createdAt;
    return KnowledgeCard::make(arguments, SecretRedactor());
}

// A missing file counts as empty. The write-ahead log need not exist after the store has closed,
// and its absence must not fail the search for leaked text.
std::string fileBytes(const fs::path& path) {
    return pathExists(path) ? test::readFile(path) : std::string();
}

}  // namespace

// The prompt is trimmed as a whole before its first line is taken. That removes the spaces before
// "Add login page" but keeps those after "Add it", which are inside the prompt at that point.
TEST(TaskTitle, IsThePromptsFirstLineCutToEightyCharacters) {
    const std::string eighty(80, 'a');
    // "e" and a combining acute accent: one character of three bytes.
    std::string accented;
    // 81 characters in 243 bytes. Counting bytes or code points would cut in the wrong place,
    // perhaps between a letter and its accent.
    for (int index = 0; index < 81; ++index) accented += "e\xCC\x81";
    struct Case {
        std::string prompt;
        std::string title;
    };
    // Exactly 80 characters stay as they are; the 81st brings the cut and three dots. An empty or
    // blank prompt gets a fixed title, so a task has something to show.
    const Case cases[] = {
        {"", "Untitled task"},
        {" \n \t\n", "Untitled task"},
        {"  Add login page\nDetails follow", "Add login page"},
        // The first line is not trimmed again.
        {"Add it   \nmore", "Add it   "},
        {eighty, eighty},
        {eighty + "b", eighty + "..."},
        {accented, graphemePrefix(accented, 80) + "..."},
        // A CR LF ends the first line as a line feed does, so no title holds a line break.
        {"Fix the crash\r\nStack trace follows", "Fix the crash"},
        {"Fix the crash\rStack trace follows", "Fix the crash"},
        // A title is stored and shown: a secret on its line is redacted.
        {"Use key sk-live-0123456789abcdefghijklmnopqrst for the test\nmore", "Use key [REDACTED] for the test"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(startTitle(testCase.prompt), testCase.title) << testCase.prompt;
    // The dots come on top of the limit: 80 characters and 3 dots.
    EXPECT_EQ(graphemeCount(startTitle(eighty + "b")), 83u);
}

// With 100 tokens the prompt, guidance and tool definitions alone are too much. The task is still
// made and its pack still has a manifest, but retrieval is not begun, so the fields that come from
// it stay empty.
TEST(TaskStart, ABudgetTheMandatoryContextDoesNotFitCollectsNothing) {
    const ScratchGitRepository project;
    project.write("AGENTS.md", "# Agents\n\nRun every test before a commit.\n");
    project.write("src/app.py", "def main():\n    return 0\n");
    project.commitAll("Start");
    const EngineSetup setup;

    // The last arguments are the index database, whether to force a rebuild, and the knowledge
    // cards. Naming a database here lets the end of the test show that it was not created.
    const auto [task, pack] = setup.engine().startTask("Update the docs of the setup steps", project.path(), 100,
                                                       setup.database(), false, {});

    // The type comes from the prompt's wording, and the roles below are those chosen for a
    // documentation task.
    EXPECT_EQ(task.taskType, TaskType::documentation);
    EXPECT_EQ(task.roles, (std::vector<AgentRole>{AgentRole::chief, AgentRole::router, AgentRole::docsChecker,
                                                  AgentRole::reviewer}));
    EXPECT_EQ(task.state, TaskRunState::intake);
    EXPECT_EQ(task.title, "Update the docs of the setup steps");
    EXPECT_EQ(task.projectPath, project.string());
    EXPECT_EQ(task.createdAt, task.updatedAt);

    EXPECT_EQ(pack.taskID, task.id);
    EXPECT_EQ(pack.tokenBudget, 100);
    EXPECT_TRUE(pack.evidence.empty());
    EXPECT_EQ(pack.retrievalStatus, RAGRetrievalStatus::incomplete);
    EXPECT_FALSE(pack.queryPlanSummary.has_value());
    EXPECT_FALSE(pack.indexFingerprint.has_value());
    EXPECT_FALSE(pack.retrievalDiagnostics.has_value());
    EXPECT_EQ(pack.degradedReason, "Mandatory task, governance, and tool definitions exceed the context budget.");
    ASSERT_TRUE(pack.manifest.has_value());
    const auto& manifest = *pack.manifest;
    EXPECT_EQ(manifest.taskID, task.id);
    EXPECT_EQ(manifest.budget.status, ContextBudgetStatus::budgetExceeded);
    // The manifest's fingerprint is a plain text and says "unavailable", where the pack leaves its
    // own optional field empty.
    EXPECT_EQ(manifest.indexFingerprint, "unavailable");
    // The manifest identifies the prompt by its fingerprint, so the two can be matched without the
    // prompt being stored.
    EXPECT_EQ(manifest.queryFingerprint, PromptPrivacy::fingerprint("Update the docs of the setup steps"));
    EXPECT_TRUE(manifest.evidence.empty());
    EXPECT_TRUE(manifest.memory.empty());
    EXPECT_EQ(manifest.memoryFingerprint, PromptPrivacy::fingerprint(""));
    EXPECT_EQ(manifest.state, ContextManifestState::assembled);

    // No index work and no command: nothing ran and no database was made.
    EXPECT_TRUE(setup.runner->calls().empty());
    EXPECT_FALSE(pathExists(setup.database()));
}

TEST(TaskStart, TheBudgetCountsTheGuidanceFilesThatCanBeReadAsText) {
    const test::TemporaryDirectory project;
    const std::string context = "# Context\n\nA splitter library.\n";
    // Exactly at the limit is still read; one byte more is not.
    const std::string atTheLimit = std::string(LocalWorkflowEngine::maximumGovernanceFileBytes - 1, 'w') + "\n";
    // Over the size limit, so the file is left out whole, not cut. The expected budget below has
    // none of its text.
    project.write("AGENTS.md", std::string(300'000, 'a'));
    project.write("PROJECT_CONTEXT.md", context);
    // A lone E9 byte followed by a space is not valid UTF-8, so this file cannot be read as text
    // and adds nothing to the budget.
    project.write("CODING_RULES.md", "caf\xE9 rules\n");
    project.write("TASK_TEMPLATE.md", atTheLimit);
    const EngineSetup setup;
    const std::string prompt = "Explain the splitter";

    // A budget of 1 cannot hold the mandatory texts, so the start ends before any index work and
    // needs no database.
    const auto [task, pack] = setup.engine().startTask(prompt, project.path(), 1, std::nullopt, false, {});
    ASSERT_TRUE(pack.manifest.has_value());
    // The two readable files are joined with a line feed, the project context before the task
    // template. The whole plan is compared, so a change in order, separator or choice of files can
    // show up here.
    EXPECT_EQ(pack.manifest->budget,
              ContextBudgetPlan::fromTexts(1, prompt, context + "\n" + atTheLimit, ExecutionToolCatalog::codexV1()));

    const test::TemporaryDirectory bare;
    const auto [bareTask, barePack] = setup.engine().startTask(prompt, bare.path(), 1, std::nullopt, false, {});
    // Without guidance files the share is zero; their absence is not an error.
    EXPECT_EQ(barePack.manifest->budget.governanceTokens, 0);
}

TEST(TaskStart, CollectsIndexesAndBindsTheContextOfANewTask) {
    const ScratchGitRepository project;
    const std::string agents = "# Agents\n\nRun the splitter tests before every commit.\n";
    project.write("AGENTS.md", agents);
    project.write("src/splitter.py", splitterSource);
    project.write("src/banner.py", "def render_banner():\n    return 'hello'\n");
    project.commitAll("Tokenizer");
    // Changed after the commit, so the task starts on a working tree with uncommitted work.
    project.write("src/splitter.py", splitterSource + "\n\ndef keep_digits(word):\n    return word\n");
    EngineSetup setup;
    // The setup's data folder stands in for the user's home of memories. The text shares words
    // with the prompt, so that it is ranked into the pack and the memory checks below have
    // something to test.
    setup.data.write("codex-home/memories/MEMORY.md",
                     "# Memory\n\nThe splitter keeps digits since version 0.2; split_terms lower-cases words.\n");
    // Both cards fit the prompt and belong to this project, so the state is the difference that
    // keeps the revoked one out.
    const auto approved = approvedCard(project.path(), "Digits policy", "The splitter must keep digits in terms.");
    const auto revoked =
        approvedCard(project.path(), "Old digits policy", "Digits are dropped.", KnowledgeCardState::revoked);
    // Large enough for the mandatory texts and for retrieval, so the pack can be complete.
    const std::int64_t tokenBudget = 40'000;

    const auto engine = setup.engine();
    const auto [task, pack] =
        engine.startTask(taskPrompt, project.path(), tokenBudget, setup.database(), false, {approved, revoked});

    EXPECT_EQ(task.taskType, TaskType::implementation);
    EXPECT_EQ(task.title, "Fix the splitter so that it keeps digits in `split_terms`");
    EXPECT_EQ(pack.taskID, task.id);
    EXPECT_EQ(pack.tokenBudget, tokenBudget);
    ASSERT_FALSE(pack.evidence.empty());

    // The index was built into the database named, and the pack is bound to it.
    const auto stored = RAGIndexCoordinator(setup.database(), SecretRedactor(), RAGCollector::indexLimits,
                                            LocalSQLiteStore::ragIndexStoreOpener())
                            .storedSnapshot();
    // Read back through a new coordinator, which shows that the index is in the file and not just
    // in the engine's memory. The checks below dereference it.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(pack.indexFingerprint, stored->fingerprint);
    EXPECT_EQ(pack.retrievalStatus, RAGRetrievalStatus::complete);
    EXPECT_FALSE(pack.degradedReason.has_value());
    ASSERT_TRUE(pack.retrievalDiagnostics.has_value());
    EXPECT_EQ(pack.retrievalDiagnostics->indexFingerprint, stored->fingerprint);
    ASSERT_TRUE(pack.queryPlanSummary.has_value());
    EXPECT_EQ(pack.queryPlanSummary->promptFingerprint, PromptPrivacy::fingerprint(taskPrompt));
    EXPECT_GT(pack.queryPlanSummary->termCount, 0);
    // The prompt has one name in backticks, split_terms.
    EXPECT_EQ(pack.queryPlanSummary->symbolCount, 1);

    ASSERT_TRUE(pack.manifest.has_value());
    const auto& manifest = *pack.manifest;
    const auto& tools = ExecutionToolCatalog::codexV1();
    // AGENTS.md is the project's only guidance file, so its text alone is the governance part.
    const auto budget = ContextBudgetPlan::fromTexts(tokenBudget, taskPrompt, agents, tools);
    EXPECT_EQ(manifest.budget, budget);
    // The collector was given the budget's retrieval share, not the whole budget.
    EXPECT_EQ(pack.retrievalDiagnostics->tokenBudget, budget.retrievalTokens);
    // Loaded here independently of the engine. The sandbox profile is resolved from this hash too,
    // so a change of policy also reaches the sandbox fingerprint.
    const auto policyHash = LocalPolicyEngine{}.load(project.path()).policyHash;
    EXPECT_EQ(manifest.policyHash, policyHash);
    EXPECT_EQ(manifest.sandboxFingerprint,
              SandboxProfileResolver{}.resolve(TaskType::implementation, project.path(), policyHash).fingerprint());
    EXPECT_EQ(manifest.toolCatalogFingerprint, ExecutionToolCatalog::codexV1Fingerprint());
    EXPECT_EQ(manifest.queryFingerprint, pack.queryPlanSummary->promptFingerprint);
    EXPECT_EQ(manifest.indexFingerprint, stored->fingerprint);

    // One reference per item, in pack order; memory items also become advisory memory references.
    ASSERT_EQ(manifest.evidence.size(), pack.evidence.size());
    std::vector<std::string> memoryFingerprints;
    for (std::size_t index = 0; index < pack.evidence.size(); ++index) {
        const auto& reference = manifest.evidence[index];
        EXPECT_EQ(reference.id, pack.evidence[index].id);
        EXPECT_EQ(reference.disposition, ContextSelectionDisposition::selected);
        EXPECT_EQ(reference.reasonCode, "ranked");
        // Collected from the evidence references, to derive the expected memory fingerprint
        // without reading it from the memory list under test.
        if (reference.sourceType == TrustTier::localMemory) memoryFingerprints.push_back(reference.contentFingerprint);
    }
    ASSERT_FALSE(memoryFingerprints.empty()) << "the memory file matches the prompt";
    ASSERT_EQ(manifest.memory.size(), memoryFingerprints.size());
    // Memory may inform the work but must not count towards passing a gate.
    EXPECT_TRUE(manifest.memory.front().advisoryOnly);
    EXPECT_FALSE(manifest.memory.front().eligibleForGate);
    // Sorted before joining, so the fingerprint depends on which memory items were selected and
    // not on their rank.
    std::ranges::sort(memoryFingerprints);
    EXPECT_EQ(manifest.memoryFingerprint, PromptPrivacy::fingerprint(join(memoryFingerprints, "\n")));

    // The approved card reaches the evidence; the revoked one does not.
    const auto titled = [&](std::string_view title) {
        return std::ranges::any_of(pack.evidence, [&](const ContextEvidence& item) { return item.title == title; });
    };
    EXPECT_TRUE(titled("Approved knowledge: " + approved.title));
    EXPECT_FALSE(titled("Approved knowledge: " + revoked.title));

    // The stored task and pack keep neither the prompt nor anything but its first line as the title.
    {
        // The inner scope closes the store before the database's bytes are read.
        LocalSQLiteStore store(setup.database());
        store.saveTaskRun(task);
        store.saveContextPack(pack);
        EXPECT_EQ(store.fetchContextPacks().front().manifest->evidence.size(), pack.evidence.size());
    }
    // SQLite in write-ahead mode can hold recent pages in the -wal file, so the main file alone
    // might not show everything that was stored.
    const auto bytes = fileBytes(setup.database()) + fileBytes(setup.database() + "-wal");
    // Finding the title shows that stored text is visible to this search, which gives the next
    // check its meaning. The phrase is on the prompt's second line, so it would appear if the
    // whole prompt had been kept.
    EXPECT_NE(bytes.find(task.title), std::string::npos);
    EXPECT_EQ(bytes.find("zebra-quartz-umbrella"), std::string::npos);
}

TEST(TaskStart, ARefreshKeepsTheStoredIndexAndAForcedRebuildMakesItAnew) {
    const ScratchGitRepository project;
    project.write("src/splitter.py", splitterSource);
    project.commitAll("Splitter");
    const EngineSetup setup;
    const auto engine = setup.engine();
    // Opens the stored index anew at each call. The salt tells one build from another, which the
    // fingerprint cannot do, since unchanged files give the same one.
    const auto storedSalt = [&] {
        return RAGIndexCoordinator(setup.database(), SecretRedactor(), RAGCollector::indexLimits,
                                   LocalSQLiteStore::ragIndexStoreOpener())
            .storedSnapshot()
            ->salt;
    };

    const auto first = engine.startTask(taskPrompt, project.path(), 20'000, setup.database(), false, {}).second;
    const auto salt = storedSalt();
    // The same call again on unchanged files: it must reuse what is stored, so the salt stays.
    const auto again = engine.startTask(taskPrompt, project.path(), 20'000, setup.database(), false, {}).second;
    EXPECT_EQ(storedSalt(), salt);
    // Only the rebuild flag differs. The new salt shows that the index was really made again and
    // not just confirmed.
    const auto rebuilt = engine.startTask(taskPrompt, project.path(), 20'000, setup.database(), true, {}).second;
    EXPECT_NE(storedSalt(), salt);
    // The index fingerprint is that of the files, whichever way the index was made.
    ASSERT_TRUE(first.indexFingerprint.has_value());
    EXPECT_EQ(again.indexFingerprint, first.indexFingerprint);
    EXPECT_EQ(rebuilt.indexFingerprint, first.indexFingerprint);
}

TEST(TaskStart, AnIndexThatCannotBeStoredLeavesAnIncompletePackThatSaysWhy) {
    const ScratchGitRepository project;
    project.write("src/splitter.py", splitterSource);
    project.commitAll("Tokenizer");
    const EngineSetup setup;
    // A folder where the database file should be.
    fs::create_directories(setup.database());

    // The call must return a task and a pack even though SQLite cannot open a folder as its
    // database; the failure is told in the pack and not thrown.
    const auto [task, pack] = setup.engine().startTask(taskPrompt, project.path(), 20'000, setup.database(), false, {});
    EXPECT_EQ(pack.retrievalStatus, RAGRetrievalStatus::incomplete);
    ASSERT_TRUE(pack.degradedReason.has_value());
    // Only the prefix is fixed, as the rest is the text of the underlying error.
    EXPECT_TRUE(pack.degradedReason->starts_with("Index refresh failed: ")) << *pack.degradedReason;
    ASSERT_TRUE(pack.manifest.has_value());
    // Pack and manifest must name the same index state after a failure as well.
    EXPECT_EQ(pack.manifest->indexFingerprint, pack.indexFingerprint);
}

// Evidence can be collected for a project alone or for a prompt with its task type. Neither form
// is given a database, and the last check makes sure that none is created on the side.
TEST(TaskStart, EvidenceWithoutATaskStoresNoIndex) {
    const ScratchGitRepository project;
    project.write("AGENTS.md", "# Agents\n\nKeep the splitter small.\n");
    project.write("src/splitter.py", splitterSource);
    project.commitAll("Tokenizer");
    const EngineSetup setup;
    const auto engine = setup.engine();

    const auto forProject = engine.collectEvidence(project.path(), 20'000);
    const auto forPrompt =
        engine.collectEvidence("Why does split_terms lower-case words?", TaskType::question, project.path(), 20'000);
    EXPECT_FALSE(forProject.empty());
    // The location is optional, as not all evidence comes from a project file, so it is tested
    // before its path is read.
    EXPECT_TRUE(std::ranges::any_of(forPrompt, [](const ContextEvidence& item) {
        return item.sourceLocation && item.sourceLocation->relativePath == "src/splitter.py";
    }));
    // Checks the folder and not one file, so that an index under another name would be noticed
    // too.
    EXPECT_FALSE(pathExists(setup.data.path() / "state"));
}
