/*
 * Checks how the planning records clean their input, and where those rules apply. Passing fields
 * through `make` trims, cuts, sorts, filters or clamps them, by a rule that differs from field to
 * field; decoding JSON or assigning to a field afterwards does none of this. Decoding is strict in
 * another way: a required key that is missing, null or malformed throws JsonDecodeError, while an
 * optional one may be absent or null. The tests start from valid records and change just the part
 * under examination.
 */
#include "PlanFixtures.hpp"
#include "RepeatedText.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Fixed rather than random, so that their order is known: idA sorts before idB. The tests hand
// them over in reverse to make sorting visible.
const Uuid idA = fixedUuid("0A000000-0000-4000-8000-000000000000");
const Uuid idB = fixedUuid("0B000000-0000-4000-8000-000000000000");

// "e" followed by a combining acute accent: one user-perceived character, two code points.
const std::string accented = "e\xCC\x81";

// Goes through the text form, so a value lost in dumping or parsing shows as well as one lost in
// encoding.
Json roundTrip(const Json& document) {
    return json::parse(json::dump(document));
}

TEST(PlannedTaskRecord, MakeNormalisesEveryFieldByItsRule) {
    // The first owned path is trimmed and its backslashes become slashes, which makes it a repeat
    // of the second. The absolute path, the two with a `..` component and the two blank ones are
    // dropped; "docs/notes.." stays, because its dots are part of a name.
    const auto task =
        PlannedTask::make({.title = "  " + repeated("t", 241),
                           .objective = repeated("o", 1001),
                           .dependencyIDs = {idB, idA, idB},
                           .ownedPaths = {" Sources\\App\\Main.swift", "Sources/App/Main.swift", "/etc/passwd",
                                          "../outside", "Sources/../secret", "docs/notes..", "", "   "},
                           .knowledgeCardIDs = {idB, idA},
                           .expectedArtifacts = {"a//b/./c/", "a//b/./c/"},
                           .acceptanceChecks = {"", "same", "same", repeated("x", 501)},
                           .goalIDs = {idB, idB, idA},
                           .modelTargetID = "  builtin:x  "});
    // Leading spaces are kept and count towards the limit of 240: two spaces leave room for 238
    // letters.
    EXPECT_EQ(task.title, "  " + repeated("t", 238));
    EXPECT_EQ(task.objective, repeated("o", 1000));
    EXPECT_EQ(task.dependencyIDs, (std::vector{idA, idB}));
    EXPECT_EQ(task.ownedPaths, (std::vector<std::string>{"Sources/App/Main.swift", "docs/notes.."}));
    EXPECT_EQ(task.knowledgeCardIDs, (std::vector{idA, idB}));
    // Only the repeat goes; the double slash, the dot component and the trailing slash stay as
    // given.
    EXPECT_EQ(task.expectedArtifacts, (std::vector<std::string>{"a//b/./c/"}));
    // Acceptance checks are cut to 500 but neither deduplicated nor filtered, so an empty check
    // and a repeated one both survive in their order.
    EXPECT_EQ(task.acceptanceChecks, (std::vector<std::string>{"", "same", "same", repeated("x", 500)}));
    EXPECT_EQ(task.goalIDs, (std::vector{idA, idB}));
    EXPECT_EQ(task.modelTargetID, "builtin:x");

    // The target is trimmed first, and one that is blank after that counts as absent rather than
    // as an empty string.
    EXPECT_EQ(PlannedTask::make({.modelTargetID = " \n "}).modelTargetID, std::nullopt);
    EXPECT_EQ(PlannedTask::make({.modelTargetID = repeated("m", 400)}).modelTargetID, repeated("m", 300));
    // Limits count user-perceived characters, not bytes.
    EXPECT_EQ(PlannedTask::make({.title = repeated(accented, 240)}).title, repeated(accented, 240));
}

TEST(PlannedTaskRecord, RequirementRaisesANegativeContextOnlyWhenMade) {
    EXPECT_EQ(ModelRequirement::make({.minimumContextTokens = -1}).minimumContextTokens, 0);
    auto document = json::encode(readOnlyRequirement());
    // Written into an otherwise valid document, so the negative value reaches the decoder without
    // passing through `make`.
    document["minimumContextTokens"] = -1;
    EXPECT_EQ(json::decode<ModelRequirement>(document).minimumContextTokens, -1);
}

TEST(PlannedTaskRecord, JsonKeepsEveryFieldAndLeavesAnAbsentTargetOut) {
    const auto goal = Uuid::random();
    auto task = plannedTask("Implement", PlannedTaskKind::implementation, goal, {idA}, {"src/a.ts"});
    const auto document = json::encode(task);
    EXPECT_FALSE(document.contains("modelTargetID"));
    // Collected in iteration order and compared as a list, so moving a key fails the test as
    // surely as dropping one.
    std::vector<std::string> keys;
    for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "planRevisionID", "title", "objective", "kind", "state", "owner",
                                              "dependencyIDs", "ownedPaths", "knowledgeCardIDs", "expectedArtifacts",
                                              "acceptanceChecks", "goalIDs", "modelRequirement"}));
    EXPECT_EQ(json::decode<PlannedTask>(roundTrip(document)), task);

    // Stored values are taken as they are: an unsorted list and an absolute path stay.
    auto stored = document;
    stored["dependencyIDs"] = {idB.text(), idA.text()};
    stored["ownedPaths"] = {"/etc/passwd"};
    // An explicit null in an optional field reads the same as a key that was left out.
    stored["modelTargetID"] = nullptr;
    const auto read = json::decode<PlannedTask>(stored);
    EXPECT_EQ(read.dependencyIDs, (std::vector{idB, idA}));
    EXPECT_EQ(read.ownedPaths, std::vector<std::string>{"/etc/passwd"});
    EXPECT_EQ(read.modelTargetID, std::nullopt);

    // Each case spoils one key of a valid document: an unknown kind, a null where a list is
    // required, an unknown role and a goal id that is no UUID.
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
             {"kind", "chore"}, {"acceptanceChecks", nullptr}, {"owner", "boss"}, {"goalIDs", {"not-a-uuid"}}}) {
        SCOPED_TRACE(key);
        auto broken = document;
        broken[key] = value;
        EXPECT_THROW(json::decode<PlannedTask>(broken), JsonDecodeError);
    }
    auto missing = document;
    missing.erase("acceptanceChecks");
    EXPECT_THROW(json::decode<PlannedTask>(missing), JsonDecodeError);
}

TEST(PlannedTaskRecord, TasksInAnotherPathOrderAreNotEqual) {
    auto task = plannedTask("A", PlannedTaskKind::test, idA, {}, {"a", "b"});
    auto reordered = task;
    // Assigned directly, so nothing reorders the paths; equality then compares them position by
    // position.
    reordered.ownedPaths = {"b", "a"};
    EXPECT_NE(task, reordered);
}

TEST(PlanRevisionRecords, GoalBackgroundAndStrategyCutAndSortOnlyWhenMade) {
    const auto goal = PlanGoal::make({.statement = "  \n word",
                                      .successCriteria = {repeated("s", 600)},
                                      .nonGoals = {""},
                                      .evidenceSourceIDs = {idB, idA, idB}});
    // The statement loses its leading spaces and newline, unlike a task title or the preferred
    // approach below, which keep theirs.
    EXPECT_EQ(goal.statement, "word");
    EXPECT_EQ(goal.successCriteria, std::vector<std::string>{repeated("s", 500)});
    EXPECT_EQ(goal.evidenceSourceIDs, (std::vector{idA, idB}));
    EXPECT_EQ(PlanGoal::make({.statement = repeated("g", 1200)}).statement, repeated("g", 1000));

    const auto background =
        BackgroundSnapshot::make({.factSourceIDs = {idB, idA, idB}, .assumptions = {"", repeated("a", 600), ""}});
    EXPECT_EQ(background.factSourceIDs, (std::vector{idA, idB}));
    // Empty assumptions keep their places around the cut one, since position and number are
    // preserved.
    EXPECT_EQ(background.assumptions, (std::vector<std::string>{"", repeated("a", 500), ""}));
    EXPECT_EQ(BackgroundSnapshot::make({.unknowns = {repeated(accented, 500)}}).unknowns.front(),
              repeated(accented, 500));

    const auto strategy =
        StrategyDecision::make({.preferredApproach = "  lead", .rationale = repeated("r", 1001), .revisitWhen = {"x"}});
    EXPECT_EQ(strategy.preferredApproach, "  lead");
    EXPECT_EQ(strategy.rationale, repeated("r", 1000));
}

TEST(PlanRevisionRecords, MakeClampsAndStampsTheTasks) {
    const auto taskID = Uuid::random();
    auto base = chainRevision(taskID, 2);
    // Versions start at 1, so zero and negative ones are raised to it and 7 passes through.
    for (const auto& [given, expected] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {-3, 1}, {7, 7}}) {
        auto fields = base;
        fields.version = given;
        EXPECT_EQ(PlanRevision::make(fields).version, expected);
    }
    // Parallelism is held between 1 and 4: 0 becomes 1 and 9 becomes 4.
    for (const auto& [given, expected] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {4, 4}, {9, 4}}) {
        auto fields = base;
        fields.maximumParallelism = given;
        EXPECT_EQ(PlanRevision::make(fields).maximumParallelism, expected);
    }

    auto fields = base;
    // The tasks still carry the id of the base revision here, so the check below passes only if
    // `make` overwrites it in each of them.
    fields.id = Uuid::random();
    fields.goals.front().taskID = Uuid::random();
    const auto made = PlanRevision::make(fields);
    for (const auto& task : made.tasks) EXPECT_EQ(task.planRevisionID, fields.id);
    // Goals are not stamped: the foreign task id given above comes back unchanged.
    EXPECT_EQ(made.goals.front().taskID, fields.goals.front().taskID);
}

TEST(PlanRevisionRecords, JsonOmitsAbsentOptionalsAndReadsStoredValuesAsTheyAre) {
    auto revision = chainRevision(Uuid::random(), 3);
    const auto document = json::encode(revision);
    EXPECT_FALSE(document.contains("parentRevisionID"));
    EXPECT_FALSE(document.contains("activatedAt"));
    EXPECT_EQ(json::decode<PlanRevision>(roundTrip(document)), revision);

    auto withNulls = document;
    withNulls["activatedAt"] = nullptr;
    withNulls["parentRevisionID"] = nullptr;
    // Above the limit of 4 that `make` applies, to show that decoding does not clamp.
    withNulls["maximumParallelism"] = 6;
    const auto read = json::decode<PlanRevision>(withNulls);
    EXPECT_EQ(read.activatedAt, std::nullopt);
    EXPECT_EQ(read.maximumParallelism, 6);
    // A null that was read is not written back; the key disappears on the next encoding.
    EXPECT_FALSE(json::encode(read).contains("activatedAt"));

    revision.parentRevisionID = Uuid::random();
    // With both optionals set, the round trip also covers their keys and the text form of a time.
    revision.activatedAt = planTime;
    EXPECT_EQ(json::decode<PlanRevision>(roundTrip(json::encode(revision))), revision);

    auto missing = document;
    missing.erase("maximumParallelism");
    EXPECT_THROW(json::decode<PlanRevision>(missing), JsonDecodeError);
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, Json>>{{"state", "archived"}, {"version", 1.5}, {"goals", nullptr}}) {
        SCOPED_TRACE(key);
        auto broken = document;
        broken[key] = value;
        EXPECT_THROW(json::decode<PlanRevision>(broken), JsonDecodeError);
    }
}

TEST(PlanRevisionRecords, RevisionsWithTasksInAnotherOrderAreNotEqual) {
    const auto revision = chainRevision(Uuid::random(), 2);
    auto reordered = revision;
    // Both revisions hold the same tasks, so only their sequence can make them differ.
    std::swap(reordered.tasks[0], reordered.tasks[1]);
    EXPECT_NE(revision, reordered);
}

}  // namespace
