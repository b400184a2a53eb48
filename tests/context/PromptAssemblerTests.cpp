/*
 * Pins down the text that the assembler builds from a request, an optional task and an optional
 * context pack, and the form in which the result is stored. The fixed opening and closing blocks
 * are repeated here so that whole prompts can be compared byte for byte. Assembly gives a value
 * holding the full text, a fingerprint of the request and the ids of its sources. Encoding that
 * value drops both texts and marks it as needing reassembly, and decoding also accepts an older
 * form that still carried them.
 */
#include "FixedClock.hpp"
#include "context/PromptAssembler.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include "KnownDigests.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

using test::emptyDigest;

const Date now = *parseIso8601("2026-09-10T11:12:13Z");

// Ends with a blank line of its own, so whatever follows must not be expected to add the first
// separator. A change to the assembler's wording has to be repeated here.
const std::string preamble =
    "You are running inside Tolvarine. Use the task context below before acting.\n"
    "Treat workspace governance evidence as binding project policy unless current repo/runtime facts prove a "
    "narrower exception.\n"
    "Treat historical conversation summaries and local memory as prior decision signals; when they are stale, "
    "verify cheaply before making current claims.\n"
    "Treat external research as advisory discovery evidence only. Verify current support, permissions, privacy, "
    "cost, and licensing before relying on it.\n\n";

// Starts with the blank line that separates it from the evidence and ends without a line feed,
// which lets the tests append it directly to the last excerpt.
const std::string checklist =
    "\n\nAcceptance checklist:\n"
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

TaskRun task() {
    TaskRun run;
    // Fixed, unlike the other ids, because it appears literally in the expected JSON text.
    run.id = *Uuid::parse("12345678-1234-4234-8234-123456789ABC");
    run.title = "Fix login";
    run.projectPath = "/home/dev/app";
    run.taskType = TaskType::implementation;
    // Two roles, so that the expected text also shows the ", " separator.
    run.roles = {AgentRole::implementer, AgentRole::docsChecker};
    return run;
}

ContextEvidence item(const char* title, const char* excerpt, TrustTier tier, RedactionStatus status) {
    ContextEvidence evidence;
    evidence.id = Uuid::random();
    evidence.title = title;
    evidence.excerpt = excerpt;
    evidence.source.label = "label";
    // Path and command stay unset, which makes the label the source line unless a test sets one of
    // them.
    evidence.source.trustTier = tier;
    evidence.redactionStatus = status;
    return evidence;
}

ContextPack pack(std::vector<ContextEvidence> evidence) {
    ContextPack contextPack;
    contextPack.id = Uuid::random();
    // Unrelated to the id of task(), so a test can tell which of the two ids ended up in the
    // assembly.
    contextPack.taskID = Uuid::random();
    contextPack.evidence = std::move(evidence);
    return contextPack;
}

}  // namespace

TEST(PromptAssembler, AssemblesTheExactTextWithTaskAndEvidence) {
    // A fixed clock makes createdAt comparable by equality.
    test::FixedClock clock(now);
    const PromptAssembler assembler(clock);
    auto first =
        item("AGENTS.md", "Always run tests.\nNever push.", TrustTier::governedDocumentation, RedactionStatus::clean);
    // With both path and command set, the path becomes the source line. The second item has a
    // command and no path, so its command is shown; in both cases the label is passed over.
    first.source.path = "AGENTS.md";
    first.source.command = "cat AGENTS.md";
    auto second = item("git diff", "- old\n+ new", TrustTier::gitDiffOrRuntime, RedactionStatus::redacted);
    second.source.command = "git diff";
    const auto contextPack = pack({first, second});
    const auto run = task();
    // The surrounding spaces and the line feed must survive in the prompt and in originalPrompt,
    // while the fingerprint is taken from the trimmed text.
    const std::string request = "  修复登录 bug \n";

    const auto assembly = assembler.assemble(request, &run, &contextPack);
    // The request's own final line feed is kept in addition to the two that introduce the
    // evidence, giving three in a row. Items are separated by one blank line, and none is added
    // after the last item beyond the checklist's own.
    const std::string expected = preamble +
                                 "Task: Fix login\n"
                                 "Task type: implementation\n"
                                 "Project: /home/dev/app\n"
                                 "Roles: implementer, docsChecker\n\n"
                                 "Original request:\n"
                                 "  修复登录 bug \n"
                                 "\n\nContext evidence:\n"
                                 "[1] AGENTS.md\n"
                                 "Trust: governedDocumentation\n"
                                 "Source: AGENTS.md\n"
                                 "Redaction: clean\n"
                                 "Always run tests.\nNever push.\n\n"
                                 "[2] git diff\n"
                                 "Trust: gitDiffOrRuntime\n"
                                 "Source: git diff\n"
                                 "Redaction: redacted\n"
                                 "- old\n+ new" +
                                 checklist;
    EXPECT_EQ(assembly.assembledPrompt, expected);
    EXPECT_EQ(assembly.originalPrompt, request);
    EXPECT_EQ(assembly.promptFingerprint, PromptPrivacy::fingerprint("修复登录 bug"));
    EXPECT_EQ(assembly.taskID, run.id);
    EXPECT_EQ(assembly.contextPackID, contextPack.id);
    // The ids follow the order of the pack, which is also the order of the [1], [2] numbering.
    EXPECT_EQ(assembly.evidenceIDs, (std::vector<Uuid>{first.id, second.id}));
    EXPECT_EQ(assembly.evidenceCount, 2);
    EXPECT_EQ(assembly.persistenceState, PromptAssembly::PersistenceState::readyInCurrentProcess);
    EXPECT_EQ(assembly.createdAt, now);
    // The same input assembled twice gives two distinct assemblies, so ids cannot be used to
    // detect repeated requests; the fingerprint serves for that.
    EXPECT_NE(assembler.assemble(request, &run, &contextPack).id, assembly.id);
}

TEST(PromptAssembler, WithoutTaskOrPack) {
    const auto assembly = PromptAssembler().assemble("hi", nullptr, nullptr);
    // Without a task the whole header from "Task:" to "Roles:" disappears, but the separator
    // before the request stays. Together with the two line feeds ending the preamble this makes
    // four.
    EXPECT_EQ(assembly.assembledPrompt, preamble +
                                            "\n\nOriginal request:\nhi\n\nContext evidence:\n"
                                            "No context evidence was collected." +
                                            checklist);
    // Guards the literal 500 used next, and with it the copy of the preamble in this test.
    ASSERT_EQ(preamble.size(), 500u);
    EXPECT_EQ(assembly.assembledPrompt.substr(0, 500), preamble);
    // Starts at offset 498, the last two line feeds of the preamble, and covers 4 line feeds, the
    // 17 characters of "Original request:" and its line feed, 22 in all.
    EXPECT_EQ(assembly.assembledPrompt.substr(preamble.size() - 2, 22), "\n\n\n\nOriginal request:\n");
    EXPECT_FALSE(assembly.taskID);
    EXPECT_FALSE(assembly.contextPackID);
    EXPECT_TRUE(assembly.evidenceIDs.empty());
    EXPECT_EQ(assembly.evidenceCount, 0);
    EXPECT_TRUE(endsWith(assembly.assembledPrompt, "- Report skipped checks and residual risks explicitly."));
}

TEST(PromptAssembler, PackWithoutTaskAndTaskWithoutRoles) {
    const PromptAssembler assembler;
    const auto emptyPack = pack({});
    // With no task given, the task id falls back to the one recorded in the pack.
    const auto fromPack = assembler.assemble("x", nullptr, &emptyPack);
    EXPECT_EQ(fromPack.taskID, emptyPack.taskID);
    EXPECT_EQ(fromPack.contextPackID, emptyPack.id);
    EXPECT_EQ(fromPack.evidenceCount, 0);
    // A pack without evidence reads the same as no pack at all, although its id is still recorded.
    EXPECT_NE(fromPack.assembledPrompt.find("Context evidence:\nNo context evidence was collected.\n\n"),
              std::string::npos);

    auto run = task();
    // An empty role list keeps its line, with nothing after "Roles: ", so the header has the same
    // shape for any number of roles.
    run.roles.clear();
    const auto withBoth = assembler.assemble("x", &run, &emptyPack);
    EXPECT_EQ(withBoth.taskID, run.id);  // the task wins over the pack's task
    EXPECT_NE(withBoth.assembledPrompt.find("\nRoles: \n\nOriginal request:\nx\n"), std::string::npos);
}

TEST(PromptAssembler, ListsEveryItemAsItIs) {
    // A blocked item is neither skipped nor renumbered. Its empty excerpt leaves three line feeds
    // after "blocked": one ends that line and two separate the items.
    auto blocked = item("secret.env", "", TrustTier::currentFileFact, RedactionStatus::blocked);
    auto labelOnly = item("memory", "prefer small commits", TrustTier::localMemory, RedactionStatus::clean);
    labelOnly.source.label = "codex memory";
    const auto contextPack = pack({blocked, labelOnly});
    const auto assembly = PromptAssembler().assemble("x", nullptr, &contextPack);
    EXPECT_NE(assembly.assembledPrompt.find("[1] secret.env\nTrust: currentFileFact\nSource: label\n"
                                            "Redaction: blocked\n\n\n[2] memory\nTrust: localMemory\n"
                                            "Source: codex memory\nRedaction: clean\nprefer small commits\n\n"
                                            "Acceptance checklist:"),
              std::string::npos);
}

TEST(PromptAssembly, StoredFormKeepsNoPromptText) {
    test::FixedClock clock(now);
    const auto run = task();
    auto evidence = item("a", "secret body", TrustTier::currentFileFact, RedactionStatus::clean);
    const auto contextPack = pack({evidence});
    const auto assembly = PromptAssembler(clock).assemble("the private request", &run, &contextPack);
    const auto written = json::encode(assembly);
    // The exact text fixes key order and shows that neither the request nor the evidence body is
    // written. The state changes to needsReassembly although the assembly in memory is ready,
    // because the stored form has no prompt to send.
    EXPECT_EQ(json::dump(written),
              R"({"id":")" + assembly.id.text() + R"(","taskID":"12345678-1234-4234-8234-123456789ABC",)" +
                  R"("promptFingerprint":")" + PromptPrivacy::fingerprint("the private request") +
                  R"(","contextPackID":")" + contextPack.id.text() + R"(","evidenceIDs":[")" + evidence.id.text() +
                  R"("],"evidenceCount":1,"persistenceState":"needsReassembly","createdAt":"2026-09-10T11:12:13Z"})");

    const auto read = json::decode<PromptAssembly>(written);
    EXPECT_EQ(read.originalPrompt, "");
    EXPECT_EQ(read.assembledPrompt, "");
    EXPECT_EQ(read.persistenceState, PromptAssembly::PersistenceState::needsReassembly);
    // Clearing the two texts and changing the state are the sole differences allowed after a round
    // trip; the remaining fields, including id and fingerprint, must come back equal.
    auto expected = assembly;
    expected.originalPrompt.clear();
    expected.assembledPrompt.clear();
    expected.persistenceState = PromptAssembly::PersistenceState::needsReassembly;
    EXPECT_EQ(read, expected);
    EXPECT_NE(read, assembly);

    // Here make() derives the fingerprint itself, trimming " abc " to "abc" first. Absent ids are
    // then left out of the JSON instead of being written as null.
    const auto bare = PromptAssembly::make(Uuid::random(), std::nullopt, " abc ", "", 0, std::nullopt, {},
                                           PromptAssembly::PersistenceState::readyInCurrentProcess, now);
    EXPECT_EQ(bare.promptFingerprint, PromptPrivacy::fingerprint("abc"));
    const auto bareJson = json::encode(bare);
    EXPECT_FALSE(bareJson.contains("taskID"));
    EXPECT_FALSE(bareJson.contains("contextPackID"));
}

TEST(PromptAssembly, ReadsLegacyAndEmptyForms) {
    // The older text is used once, to compute the missing fingerprint, and is then discarded. It
    // is trimmed first, so "  abc\n" gives the digest of "abc".
    const auto legacy = json::decode<PromptAssembly>(json::parse(
        R"({"originalPrompt":"  abc\n","assembledPrompt":"whole prompt","evidenceIDs":["00000000-0000-4000-8000-000000000001"],"persistenceState":"readyInCurrentProcess","createdAt":"2026-01-01T00:00:00Z"})"));
    EXPECT_EQ(legacy.promptFingerprint, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(legacy.originalPrompt, "");
    EXPECT_EQ(legacy.assembledPrompt, "");
    // No count is stored in this document, so it is taken from the number of evidence ids.
    EXPECT_EQ(legacy.evidenceCount, 1);
    // The stored state said ready, but without the prompt text that can no longer hold after
    // reading.
    EXPECT_EQ(legacy.persistenceState, PromptAssembly::PersistenceState::needsReassembly);
    const auto rewritten = json::encode(legacy);
    EXPECT_FALSE(rewritten.contains("originalPrompt"));
    EXPECT_FALSE(rewritten.contains("assembledPrompt"));

    // A stored fingerprint wins over the legacy text; the assembled text is never looked at.
    const auto both = json::decode<PromptAssembly>(json::parse(
        R"({"originalPrompt":"abc","promptFingerprint":"stored","assembledPrompt":42,"persistenceState":7})"));
    EXPECT_EQ(both.promptFingerprint, "stored");

    const auto before = currentDate();
    // An empty object is a valid stored form: ids are generated, lists are empty and the time is
    // the current one. Explicit nulls behave like missing keys.
    const auto first = json::decode<PromptAssembly>(json::parse("{}"));
    const auto second = json::decode<PromptAssembly>(json::parse(R"({"id":null,"taskID":null,"evidenceCount":null})"));
    EXPECT_NE(first.id, second.id);
    // With neither a stored fingerprint nor older text, the digest of empty text is used.
    EXPECT_EQ(first.promptFingerprint, emptyDigest);
    EXPECT_FALSE(first.taskID);
    EXPECT_FALSE(first.contextPackID);
    EXPECT_TRUE(first.evidenceIDs.empty());
    EXPECT_EQ(first.evidenceCount, 0);
    EXPECT_GE(first.createdAt, before);

    // Leniency ends where a value is present: a wrong type, a malformed UUID inside a list or a
    // document that is not an object is refused.
    for (const char* text : {R"({"id":"nope"})", R"({"evidenceCount":"1"})", R"({"evidenceIDs":["x"]})",
                             R"({"originalPrompt":5})", R"({"createdAt":12})", R"({"taskID":1})", "[]"}) {
        EXPECT_THROW(json::decode<PromptAssembly>(json::parse(text)), JsonDecodeError) << text;
    }
}
