/*
 * Checks the record of what context was put together for a task, and the fingerprints that tie an
 * approval to it. Building a manifest keeps the evidence as given and derives the memory list and
 * its fingerprint once, from selected local-memory references. The context and approval
 * fingerprints are instead computed on each call from the current fields, so later edits to the
 * evidence change them but not the memory. The approval fingerprint joins the task, the context
 * and memory fingerprints and five supplied values. Decoding restores the stored fields without
 * deriving anything.
 */
#include "context/ContextManifest.hpp"
#include "context/PromptPrivacy.hpp"

#include "KnownDigests.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvarine;

namespace {

using test::emptyDigest;

// Parsed from lower case on purpose: the fingerprints and the JSON use the upper-case form of an
// id.
const Uuid manifestTaskID = *Uuid::parse("abcdef01-2345-4678-9abc-def012345678");
const Date assembled = *parseIso8601("2026-07-08T09:10:11Z");

// Varies only what the manifest tests look at, the id, content fingerprint, disposition and tier;
// the location, source fingerprint, reason and tokens are the same throughout.
ContextEvidenceReference reference(const char* id, const char* content, ContextSelectionDisposition disposition,
                                   TrustTier tier) {
    return ContextEvidenceReference::make(*Uuid::parse(id), tier, "notes.md", "src", content, assembled, disposition,
                                          "ranked", {}, 5);
}

// These constants use `assembled` while they are being initialised. Within one source file that
// happens from top to bottom, so they must stay below it.
const auto memoryA = reference("0000000a-0000-4000-8000-00000000000b", "aa", ContextSelectionDisposition::selected,
                               TrustTier::localMemory);
const auto excludedMemoryB = reference("0000000C-0000-4000-8000-00000000000D", "bb",
                                       ContextSelectionDisposition::excludedSensitive, TrustTier::localMemory);
const auto fileC = reference("0000000E-0000-4000-8000-00000000000F", "cc", ContextSelectionDisposition::selected,
                             TrustTier::currentFileFact);

// The defaults give a budget that is ready and a fixed id, so two manifests built from the same
// evidence are equal. The short strings passed to make keep the joined text easy to hash by hand.
ContextManifest manifest(std::vector<ContextEvidenceReference> evidence,
                         ContextBudgetPlan budget = ContextBudgetPlan::fromCounts(12000, 0, 0, 0),
                         Uuid id = *Uuid::parse("11111111-1111-4111-8111-111111111111")) {
    return ContextManifest::make(id, manifestTaskID, budget, std::move(evidence), "qf", "ix", "ph", "tc", "sb",
                                 ContextManifestState::assembled, assembled);
}

}  // namespace

TEST(ContextManifest, FingerprintsMatchHandComputedDigests) {
    // The evidence is passed out of id order, so the first digest below matches only if the lines
    // are sorted before hashing.
    const auto built = manifest({fileC, memoryA, excludedMemoryB});
    // sha256 of the sorted lines
    // "0000000A-0000-4000-8000-00000000000B:aa:selected\n"
    // "0000000C-0000-4000-8000-00000000000D:bb:excludedSensitive\n"
    // "0000000E-0000-4000-8000-00000000000F:cc:selected" (upper-case ids, even when parsed from lower case)
    EXPECT_EQ(built.contextFingerprint(), "05497794b97006401c80513867086ba5bed7727cb142e5ecbbd1fcdb321de372");
    // sha256("aa"): only the selected local-memory reference.
    EXPECT_EQ(built.memoryFingerprint, "961b6dd3ede3cb8ecbaacbd68de040cd78eb2ed5889130cceb4c49268ea4d506");
    // sha256 of "ABCDEF01-2345-4678-9ABC-DEF012345678\nqf\nix\nph\n<context>\n<memory>\ntc\nsb".
    EXPECT_EQ(built.approvalBindingFingerprint(), "84d3223f0d4d41eee27573791192e7bb04502a490a235b55db4a6482338d50d1");
}

TEST(ContextManifest, DerivesMemoryFromSelectedLocalMemoryOnly) {
    const auto built = manifest({fileC, memoryA, excludedMemoryB});
    // Of the three references, fileC has the wrong tier and excludedMemoryB the wrong disposition,
    // which leaves memoryA. Its exclusion from memory does not remove excludedMemoryB from the
    // context fingerprint, where its line is still hashed.
    ASSERT_EQ(built.memory.size(), 1u);
    EXPECT_EQ(built.memory[0], MemoryReference::fromReference(memoryA));
    EXPECT_TRUE(built.memory[0].advisoryOnly);
    EXPECT_FALSE(built.memory[0].eligibleForGate);

    // With no evidence both joined texts are empty, so both fingerprints are the digest of empty
    // input and not empty strings.
    const auto empty = manifest({});
    EXPECT_TRUE(empty.memory.empty());
    EXPECT_EQ(empty.memoryFingerprint, emptyDigest);
    EXPECT_EQ(empty.contextFingerprint(), emptyDigest);

    // Every exclusion keeps a memory reference out; duplicates are kept; memory fingerprints are sorted.
    for (auto disposition : allCases<ContextSelectionDisposition>()) {
        auto changed = memoryA;
        changed.disposition = disposition;
        EXPECT_EQ(manifest({changed}).memory.size(), disposition == ContextSelectionDisposition::selected ? 1u : 0u);
    }
    // This copy shares memoryA's id and differs only in content. The list keeps all three entries
    // in evidence order, "zz" first, while the fingerprint sorts the content values, so two
    // entries hash as "aa\nzz" in either order.
    auto later = memoryA;
    later.contentFingerprint = "zz";
    const auto twice = manifest({later, memoryA, memoryA});
    EXPECT_EQ(twice.memory.size(), 3u);
    EXPECT_EQ(twice.memory[0].contentFingerprint, "zz");
    EXPECT_EQ(manifest({later, memoryA}).memoryFingerprint,
              "b3996fe57ebfd8eeaca6d47fbef603e1c5055470accc5195d957bc67b8de0c62");  // sha256("aa\nzz")
}

TEST(ContextManifest, ContextFingerprintIgnoresOrderButNotDispositions) {
    const auto forward = manifest({fileC, memoryA, excludedMemoryB});
    // Sorting happens only inside the fingerprints; the evidence list itself keeps the caller's
    // order, so the two manifests still differ as objects.
    const auto backward = manifest({excludedMemoryB, memoryA, fileC});
    EXPECT_EQ(forward.contextFingerprint(), backward.contextFingerprint());
    EXPECT_EQ(forward.memoryFingerprint, backward.memoryFingerprint);
    EXPECT_NE(forward.evidence, backward.evidence);

    // Trust tier, location, source fingerprint, reason code, channels and tokens stay out.
    auto cosmetic = fileC;
    cosmetic.sourceType = TrustTier::externalResearch;
    cosmetic.relativeLocation = "other";
    cosmetic.sourceFingerprint = "other";
    cosmetic.reasonCode = "other";
    cosmetic.retrievalChannels = {RAGRetrievalChannel::fullText};
    cosmetic.tokenEstimate = 99;
    EXPECT_EQ(manifest({cosmetic, memoryA, excludedMemoryB}).contextFingerprint(), forward.contextFingerprint());

    // Index 1 is memoryA. Excluding it after the build changes its line in the context
    // fingerprint, and through that the approval fingerprint, but the memory list still contains
    // it. To bring the memory up to date, build a new manifest instead of editing the evidence in
    // place.
    auto built = forward;
    built.evidence[1].disposition = ContextSelectionDisposition::excludedBudget;
    EXPECT_NE(built.contextFingerprint(), forward.contextFingerprint());
    EXPECT_NE(built.approvalBindingFingerprint(), forward.approvalBindingFingerprint());
    EXPECT_EQ(built.memory, forward.memory);  // not derived again
    EXPECT_EQ(built.memoryFingerprint, forward.memoryFingerprint);

    auto changedContent = forward;
    // The content value is part of the hashed line, so new content under the same id and
    // disposition changes the fingerprint.
    changedContent.evidence[0].contentFingerprint = "cd";
    EXPECT_NE(changedContent.contextFingerprint(), forward.contextFingerprint());
}

TEST(ContextManifest, ApprovalBindingCoversBoundValuesOnly) {
    const auto first = manifest({fileC, memoryA});
    // The second manifest differs in evidence order, id and budget, then in time and state. With a
    // total of 500 the reserve of 512 alone does not fit, so its budget is even exceeded, and the
    // approval fingerprint still stays the same.
    const auto second = manifest({memoryA, fileC}, ContextBudgetPlan::fromCounts(500, 0, 0, 0),
                                 *Uuid::parse("22222222-2222-4222-8222-222222222222"));
    auto later = second;
    later.assembledAt += std::chrono::hours(3);
    later.markCompacted();
    EXPECT_EQ(first.approvalBindingFingerprint(), later.approvalBindingFingerprint());

    // Pointers to members let one loop append "x" to each bound string in turn. Changing
    // memoryFingerprint by hand counts too, since the approval fingerprint reads the stored value
    // and does not derive it from the memory list. A new string meant to be bound belongs in this
    // list.
    for (auto field : {&ContextManifest::queryFingerprint, &ContextManifest::indexFingerprint,
                       &ContextManifest::policyHash, &ContextManifest::memoryFingerprint,
                       &ContextManifest::toolCatalogFingerprint, &ContextManifest::sandboxFingerprint}) {
        auto changed = first;
        changed.*field += "x";
        EXPECT_NE(changed.approvalBindingFingerprint(), first.approvalBindingFingerprint());
    }
    // The task id opens the joined text, so an approval for one task does not match another with
    // the same context.
    auto otherTask = first;
    otherTask.taskID = Uuid::random();
    EXPECT_NE(otherTask.approvalBindingFingerprint(), first.approvalBindingFingerprint());

    // The joined text is trimmed: an empty last part vanishes, an empty middle part does not.
    auto noSandbox = first;
    noSandbox.sandboxFingerprint = "";
    EXPECT_EQ(noSandbox.approvalBindingFingerprint(),
              PromptPrivacy::fingerprint(manifestTaskID.text() + "\nqf\nix\nph\n" + first.contextFingerprint() + "\n" +
                                         first.memoryFingerprint + "\ntc"));
    auto noQuery = first;
    noQuery.queryFingerprint = "";
    EXPECT_EQ(noQuery.approvalBindingFingerprint(),
              PromptPrivacy::fingerprint(manifestTaskID.text() + "\n\nix\nph\n" + first.contextFingerprint() + "\n" +
                                         first.memoryFingerprint + "\ntc\nsb"));
}

TEST(ContextManifest, UsableOnlyWhenReadyAndAssembled) {
    auto ready = manifest({fileC});
    EXPECT_TRUE(ready.isUsableForModelCall());
    // The task alone needs 20000 of 12000 tokens. The manifest is still built and its state is
    // assembled, so the budget status is what makes it unusable here.
    const auto exceeded = manifest({fileC}, ContextBudgetPlan::fromCounts(12000, 20000, 0, 0));
    EXPECT_FALSE(exceeded.isUsableForModelCall());

    // Copied before the change to show that compacting affects the state and usability but neither
    // fingerprint.
    const auto before = ready;
    ready.markCompacted();
    EXPECT_EQ(ready.state, ContextManifestState::compacted);
    EXPECT_FALSE(ready.isUsableForModelCall());
    // Repeating the call is harmless: the state stays compacted and nothing is thrown.
    ready.markCompacted();
    EXPECT_EQ(ready.state, ContextManifestState::compacted);
    EXPECT_EQ(ready.contextFingerprint(), before.contextFingerprint());
    EXPECT_EQ(ready.approvalBindingFingerprint(), before.approvalBindingFingerprint());
}

TEST(ContextManifest, BuildsFromCollectedEvidence) {
    ContextEvidence note;
    note.id = Uuid::random();
    note.title = "memory";
    note.excerpt = "prefer small commits";
    note.source.label = "codex memory";
    note.source.trustTier = TrustTier::localMemory;
    // The copy has the same text and the same local-memory tier, so only the blocked status can
    // explain why it is treated differently below.
    auto secret = note;
    secret.id = Uuid::random();
    secret.redactionStatus = RedactionStatus::blocked;

    const auto budget = ContextBudgetPlan::fromCounts(12000, 10, 10, 10);
    // Blocked items may be passed in along with the rest. They stay in the evidence list as
    // excludedSensitive, which keeps a trace of them, but they do not reach the memory list.
    const auto first = ContextManifest::forCollectedEvidence(manifestTaskID, budget, {note, secret}, "qf", "ix", "ph",
                                                             "tc", "sb", assembled);
    const auto second = ContextManifest::forCollectedEvidence(manifestTaskID, budget, {note, secret}, "qf", "ix", "ph",
                                                              "tc", "sb", assembled);
    // Each call makes up a new manifest id. The approval fingerprints still agree, because that id
    // is not part of them and the evidence ids are the same in both calls.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.state, ContextManifestState::assembled);
    ASSERT_EQ(first.evidence.size(), 2u);
    EXPECT_EQ(first.evidence[0],
              ContextEvidenceReference::fromEvidence(note, ContextSelectionDisposition::selected, "ranked"));
    EXPECT_EQ(first.evidence[1].disposition, ContextSelectionDisposition::excludedSensitive);
    ASSERT_EQ(first.memory.size(), 1u);
    EXPECT_EQ(first.memory[0].id, note.id);
    // Hashed twice: the excerpt's digest is the content fingerprint, and the memory fingerprint is
    // the digest of the list of those values, here a single one.
    EXPECT_EQ(first.memoryFingerprint, PromptPrivacy::fingerprint(PromptPrivacy::fingerprint("prefer small commits")));
    EXPECT_EQ(first.approvalBindingFingerprint(), second.approvalBindingFingerprint());
}

TEST(ContextManifest, JsonReadsBackWhatWasStored) {
    const auto built = manifest({fileC, memoryA});
    const auto written = json::encode(built);
    std::vector<std::string> keys;
    // Collects the keys in the order they are written, which the next check pins down; the list is
    // used again below to remove them one at a time.
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "taskID", "budget", "evidence", "memory", "queryFingerprint",
                                              "indexFingerprint", "policyHash", "memoryFingerprint",
                                              "toolCatalogFingerprint", "sandboxFingerprint", "state", "assembledAt"}));
    EXPECT_EQ(written["taskID"], Json("ABCDEF01-2345-4678-9ABC-DEF012345678"));
    EXPECT_EQ(json::decode<ContextManifest>(written), built);

    // A stored memory that disagrees with the evidence is kept, not derived again.
    auto disagreeing = written;
    // Emptying the memory leaves a selected local-memory reference in the evidence. Deriving it
    // again on reading would bring the entry back and replace the stored fingerprint, so this
    // would fail.
    disagreeing["memory"] = Json::array();
    disagreeing["memoryFingerprint"] = "stored";
    const auto read = json::decode<ContextManifest>(disagreeing);
    EXPECT_TRUE(read.memory.empty());
    EXPECT_EQ(read.memoryFingerprint, "stored");

    // No key has a default here, not even those that make could derive from the others.
    for (const auto& key : keys) {
        auto missing = written;
        missing.erase(key);
        EXPECT_THROW(json::decode<ContextManifest>(missing), JsonDecodeError) << key;
    }
    auto badState = written;
    badState["state"] = "stale";
    EXPECT_THROW(json::decode<ContextManifest>(badState), JsonDecodeError);
    // One bad reference inside the evidence rejects the whole manifest; it is not skipped.
    auto badReference = written;
    badReference["evidence"][0]["disposition"] = "excluded";
    EXPECT_THROW(json::decode<ContextManifest>(badReference), JsonDecodeError);
}
