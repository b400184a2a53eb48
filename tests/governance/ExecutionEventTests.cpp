/*
 * Checks how execution events are bounded when made, how they read back from JSON, and how an
 * accumulator admits them to a log. An appended event is first tested as a duplicate and dropped
 * if it is one; otherwise it gets the next sequence number and is flagged when its own number was
 * wrong or its completion has no start. Flagged events move to the needsInput phase and carry a
 * failure classification. The accumulator's tally follows the same appends, so counts need no
 * second pass over the events.
 */
#include "governance/ExecutionEventAccumulator.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

// One run and attempt are shared by all the events here, while each event gets an id of its own.
const Uuid runID = Uuid::random();
const Uuid attemptID = Uuid::random();
const Date eventTime = dateFromUnixSeconds(1'780'000'000);

// The defaults avoid the duplicate and start rules, because the event has no item id and is only
// observed. A bare event(n) therefore exercises nothing but the sequence rule.
ExecutionEvent event(std::int64_t sequence, ExecutionEventCategory category = ExecutionEventCategory::context,
                     ExecutionEventPhase phase = ExecutionEventPhase::observed,
                     std::optional<std::string> itemID = std::nullopt) {
    return ExecutionEvent::make(Uuid::random(), runID, attemptID, sequence, std::move(itemID), category, phase,
                                "context.manifest", "f", std::nullopt, std::nullopt, {}, eventTime);
}

std::vector<std::int64_t> sequences(const std::vector<ExecutionEvent>& events) {
    std::vector<std::int64_t> out;
    for (const auto& e : events) out.push_back(e.sequence);
    return out;
}

}  // namespace

TEST(ExecutionEvent, ConstructorAppliesBounds) {
    // Sequence numbers start at 1, so zero and negative ones are raised to it.
    EXPECT_EQ(event(0).sequence, 1);
    EXPECT_EQ(event(-5).sequence, 1);
    // Each text goes over its limit: 250 characters are cut to 200 for the item id, 161 to 160 for
    // the name and 201 to 200 for an attribute value. The duration of -1 becomes 0.
    const auto bounded = ExecutionEvent::make(
        Uuid::random(), runID, attemptID, 3, std::string(250, 'i'), ExecutionEventCategory::tool,
        ExecutionEventPhase::started, std::string(161, 'n'), "fp", -1, std::nullopt,
        {{"tool.kind", std::string(201, 'v')}, {"Tool.Kind", "x"}, {"prompt", "secret text"}}, eventTime);
    EXPECT_EQ(bounded.adapterItemID, std::string(200, 'i'));
    EXPECT_EQ(bounded.name, std::string(160, 'n'));
    EXPECT_EQ(bounded.durationMilliseconds, 0);
    EXPECT_FALSE(bounded.byteCount);
    // Attribute keys must match the allowed list exactly, case included, so "Tool.Kind" and
    // "prompt" are dropped along with their values.
    EXPECT_EQ(bounded.attributes, (std::map<std::string, std::string>{{"tool.kind", std::string(200, 'v')}}));
    // Cuts count user-perceived characters and never split one.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    std::string longName;
    // Each family is one visible character made of five code points. A cut after 160 code points
    // would leave only 32 families, so the count of 160 below tells the two ways of cutting apart.
    for (int i = 0; i < 161; ++i) longName += family;
    const auto emoji =
        ExecutionEvent::make(Uuid::random(), runID, attemptID, 1, std::nullopt, ExecutionEventCategory::model,
                             ExecutionEventPhase::observed, longName, "fp", std::nullopt, std::nullopt, {}, eventTime);
    EXPECT_EQ(graphemeCount(emoji.name), 160u);
    EXPECT_EQ(ExecutionEvent::allowedAttributeKeys().size(), 11u);
}

TEST(ExecutionEvent, JsonFormOmitsAbsentOptionalsAndKeepsStoredValues) {
    const auto plain = event(2);
    const auto encoded = json::encode(plain);
    EXPECT_FALSE(encoded.contains("adapterItemID"));
    EXPECT_FALSE(encoded.contains("durationMilliseconds"));
    EXPECT_FALSE(encoded.contains("byteCount"));
    EXPECT_EQ(encoded["attributes"], Json::object());
    // The ten keys are the ones the loop below removes in turn; the three absent optionals make up
    // the rest of the record.
    EXPECT_EQ(encoded.size(), 10u);
    EXPECT_EQ(json::decode<ExecutionEvent>(encoded), plain);

    // Decoding must not apply the bounds that make() applies: the negative sequence, the
    // 300-character name and the unlisted attribute key all come back as stored.
    auto stored = encoded;
    stored["sequence"] = -4;
    stored["name"] = std::string(300, 'n');
    stored["attributes"] = Json{{"anything", "kept"}};
    const auto decoded = json::decode<ExecutionEvent>(stored);
    EXPECT_EQ(decoded.sequence, -4);
    EXPECT_EQ(decoded.name.size(), 300u);
    EXPECT_EQ(decoded.attributes.at("anything"), "kept");
    for (const char* key : {"id", "runID", "attemptID", "sequence", "category", "phase", "name", "fingerprint",
                            "attributes", "createdAt"}) {
        // Starts from the full record each time, so exactly one key is missing when decoding is
        // expected to throw.
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<ExecutionEvent>(missing), JsonDecodeError) << key;
    }
    auto badPhase = encoded;
    // Phase names are matched with their case, so the capital S makes this one unknown.
    badPhase["phase"] = "Started";
    EXPECT_THROW(json::decode<ExecutionEvent>(badPhase), JsonDecodeError);
}

TEST(ExecutionEventAccumulator, SortsStoredEventsStably) {
    auto first = event(2);
    auto second = event(2);
    // The two events numbered 2 stand in a known order, and sorting must keep it. A repeated
    // number in stored events raises no flag, since the admission rules apply to appends only.
    const ExecutionEventAccumulator accumulator({event(3), first, event(1), second});
    EXPECT_EQ(sequences(accumulator.events()), (std::vector<std::int64_t>{1, 2, 2, 3}));
    EXPECT_EQ(accumulator.events()[1].id, first.id);
    EXPECT_EQ(accumulator.events()[2].id, second.id);
    EXPECT_FALSE(accumulator.needsAttention());
    EXPECT_EQ(accumulator.tally().eventCount(), 4);
}

TEST(ExecutionEventAccumulator, RenumbersUnexpectedSequences) {
    ExecutionEventAccumulator accumulator;
    const auto firstEvent = event(1);
    EXPECT_EQ(accumulator.append(firstEvent), firstEvent);
    accumulator.append(event(2));
    EXPECT_FALSE(accumulator.needsAttention());

    // Two events are in the log, so 3 is expected and 5 is a gap. The event is kept, but with
    // number 3 and the phase needsInput in place of completed.
    const auto admitted = accumulator.append(event(5, ExecutionEventCategory::tool, ExecutionEventPhase::completed));
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->sequence, 3);
    EXPECT_EQ(admitted->phase, ExecutionEventPhase::needsInput);
    EXPECT_EQ(admitted->attributes.at("failure.classification"), "sequence-gap");
    EXPECT_TRUE(accumulator.needsAttention());

    // A lower sequence is a gap too, and a flag replaces an earlier classification.
    auto repeated = event(1);
    repeated.attributes["failure.classification"] = "other";
    // Number 1 arrives where 4 is expected.
    const auto low = accumulator.append(repeated);
    EXPECT_EQ(low->sequence, 4);
    EXPECT_EQ(low->attributes.at("failure.classification"), "sequence-gap");
    EXPECT_EQ(sequences(accumulator.events()), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST(ExecutionEventAccumulator, DropsDuplicateItemEvents) {
    ExecutionEventAccumulator accumulator;
    accumulator.append(event(1, ExecutionEventCategory::tool, ExecutionEventPhase::started, "item-1"));
    // Same item, category and phase as the first event, so nothing is returned even though the
    // number 2 would have been right.
    EXPECT_FALSE(accumulator.append(event(2, ExecutionEventCategory::tool, ExecutionEventPhase::started, "item-1")));
    // The duplicate check comes before the sequence check; otherwise 9 in place of 2 would raise a
    // flag.
    EXPECT_FALSE(accumulator.append(event(9, ExecutionEventCategory::tool, ExecutionEventPhase::started, "item-1")));
    EXPECT_EQ(accumulator.events().size(), 1u);
    EXPECT_FALSE(accumulator.needsAttention());
    // Another phase or category of the same item, and events without an item id, are no duplicates.
    EXPECT_TRUE(accumulator.append(event(2, ExecutionEventCategory::tool, ExecutionEventPhase::completed, "item-1")));
    EXPECT_TRUE(accumulator.append(event(3, ExecutionEventCategory::model, ExecutionEventPhase::started, "item-1")));
    EXPECT_TRUE(accumulator.append(event(4)));
    EXPECT_TRUE(accumulator.append(event(5)));
    EXPECT_EQ(accumulator.events().size(), 5u);
}

TEST(ExecutionEventAccumulator, FlagsCompletionWithoutStart) {
    ExecutionEventAccumulator accumulator;
    // A start of another category counts.
    accumulator.append(event(1, ExecutionEventCategory::model, ExecutionEventPhase::started, "a"));
    const auto matched =
        accumulator.append(event(2, ExecutionEventCategory::tool, ExecutionEventPhase::completed, "a"));
    EXPECT_EQ(matched->phase, ExecutionEventPhase::completed);
    EXPECT_FALSE(accumulator.needsAttention());

    // The number 3 is right and no start of item "b" was seen, so the missing start is the only
    // cause of the flag.
    const auto orphan = accumulator.append(event(3, ExecutionEventCategory::tool, ExecutionEventPhase::completed, "b"));
    EXPECT_EQ(orphan->phase, ExecutionEventPhase::needsInput);
    EXPECT_EQ(orphan->attributes.at("failure.classification"), "completion-without-start");
    EXPECT_TRUE(accumulator.needsAttention());

    // Without an item id there is no start to look for, so the completion passes unchanged.
    const auto noItem =
        accumulator.append(event(4, ExecutionEventCategory::completion, ExecutionEventPhase::completed));
    EXPECT_EQ(noItem->phase, ExecutionEventPhase::completed);

    // A completion with a wrong sequence is flagged as a gap only.
    const auto both = accumulator.append(event(9, ExecutionEventCategory::tool, ExecutionEventPhase::completed, "c"));
    EXPECT_EQ(both->attributes.at("failure.classification"), "sequence-gap");
}

TEST(ExecutionEventAccumulator, AdmissionRulesServeOtherLogs) {
    // A log that numbers from its largest stored sequence and matches starts by category.
    const auto never = [](const ExecutionEvent&) { return false; };
    const auto always = [](const ExecutionEvent&) { return true; };
    // The arguments after the event are the number expected next, the test for a duplicate and the
    // test for an earlier start. The wrong number 1 does not matter, since the duplicate is
    // dropped first.
    const auto duplicate = ExecutionEventAccumulator::admit(
        event(1, ExecutionEventCategory::tool, ExecutionEventPhase::started, "x"), 8, always, never);
    EXPECT_FALSE(duplicate.event);
    // The duplicate test would say yes here, but the event has no item id and is let through.
    const auto clean = ExecutionEventAccumulator::admit(event(8), 8, always, never);
    EXPECT_TRUE(clean.event);
    EXPECT_FALSE(clean.flagged);
    // The number is right and it is no duplicate, so the start test answering no is what raises
    // the flag.
    const auto orphan = ExecutionEventAccumulator::admit(
        event(8, ExecutionEventCategory::tool, ExecutionEventPhase::completed, "x"), 8, never, never);
    EXPECT_TRUE(orphan.flagged);
    EXPECT_EQ(orphan.event->attributes.at("failure.classification"), "completion-without-start");
}

TEST(ExecutionEventAccumulator, TallyFollowsEveryAppend) {
    ExecutionEventAccumulator accumulator({event(1, ExecutionEventCategory::tool, ExecutionEventPhase::started, "t1")});
    accumulator.append(event(2, ExecutionEventCategory::tool, ExecutionEventPhase::completed, "t1"));
    accumulator.append(event(3, ExecutionEventCategory::tool, ExecutionEventPhase::started, "t2"));
    accumulator.append(event(4, ExecutionEventCategory::tool, ExecutionEventPhase::observed));
    accumulator.append(event(5, ExecutionEventCategory::approval, ExecutionEventPhase::failed));
    accumulator.append(event(6, ExecutionEventCategory::tool, ExecutionEventPhase::started, "t2"));  // dropped
    const auto& tally = accumulator.tally();
    EXPECT_EQ(tally.eventCount(), 5);
    // Four tool events are kept, yet the count is 2: the completion of "t1" and the observation
    // without an item add nothing to the two started items.
    EXPECT_EQ(tally.toolCount(), 2);
    EXPECT_EQ(tally.approvalCount(), 1);
    // A failed approval is not an event that waits for input.
    EXPECT_FALSE(tally.anyNeedsInput());
    // Counting the kept events afresh must give the same numbers as following the appends.
    const ExecutionRunTally rebuilt(accumulator.events());
    EXPECT_EQ(rebuilt.eventCount(), tally.eventCount());
    EXPECT_EQ(rebuilt.toolCount(), tally.toolCount());
}
