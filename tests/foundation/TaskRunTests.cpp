#include "foundation/TaskRun.hpp"

#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace std::chrono;

namespace {

TaskRun makeTask(TaskRunState state) {
    const Date created = sys_days{2026y / March / 1};
    return TaskRun{Uuid::random(), "title", "/tmp/p", TaskType::review, state, {AgentRole::chief, AgentRole::reviewer},
                   created,        created};
}

}  // namespace

TEST(TaskRun, AdvancesOnlyToTheSameOrNextStage) {
    const Date later = sys_days{2026y / March / 2};
    for (auto from : allCases<TaskRunState>()) {
        for (auto to : allCases<TaskRunState>()) {
            auto task = makeTask(from);
            const auto before = task;
            const bool allowed =
                static_cast<int>(to) == static_cast<int>(from) || static_cast<int>(to) == static_cast<int>(from) + 1;
            EXPECT_EQ(canTransition(from, to), allowed);
            if (allowed) {
                task.advance(to, later);
                EXPECT_EQ(task.state, to);
                EXPECT_EQ(task.updatedAt, later);
                EXPECT_EQ(task.createdAt, before.createdAt);
            } else {
                EXPECT_THROW(task.advance(to, later), TolvarineError);
                EXPECT_EQ(task, before);
            }
        }
    }
}

TEST(TaskRun, RefusedMoveNamesBothStages) {
    auto task = makeTask(TaskRunState::review);
    try {
        task.advance(TaskRunState::execution);
        FAIL() << "expected a refusal";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.kind(), TolvarineError::Kind::invalidTransition);
        EXPECT_STREQ(error.what(), "Invalid task transition from review to execution.");
        EXPECT_EQ(error, TolvarineError::invalidTransition(TaskRunState::review, TaskRunState::execution));
    }
}

TEST(TolvarineErrorTest, DescriptionsAreExact) {
    EXPECT_STREQ(TolvarineError::commandFailed("").what(), "");
    EXPECT_STREQ(TolvarineError::sqlite("disk I/O error").what(), "disk I/O error");
    EXPECT_STREQ(TolvarineError::missingCodexBinary("/usr/bin/codex").what(),
                 "Codex binary was not found at /usr/bin/codex.");
    EXPECT_NE(TolvarineError::sqlite("x"), TolvarineError::commandFailed("x"));
}

TEST(TaskRun, JsonRoundTripsAndIsStrict) {
    auto task = makeTask(TaskRunState::docsCheck);
    task.roles = {AgentRole::reviewer, AgentRole::chief};
    const Json encoded = task;
    EXPECT_EQ(json::dump(encoded).substr(0, 7), "{\"id\":\"");
    EXPECT_EQ(encoded.get<TaskRun>(), task);
    EXPECT_NE(encoded.get<TaskRun>(), makeTask(TaskRunState::docsCheck));  // role order counts

    auto wrongCase = encoded;
    wrongCase["state"] = "DocsCheck";
    EXPECT_THROW(json::decode<TaskRun>(wrongCase), JsonDecodeError);
    auto missing = encoded;
    missing.erase("roles");
    try {
        json::decode<TaskRun>(missing);
        FAIL();
    } catch (const JsonDecodeError& error) {
        EXPECT_STREQ(error.what(), "roles: missing key");
    }

    // The distant past is a date like any other; a date outside the years 1 to 9999 fails with its key.
    task.createdAt = distantPast;
    EXPECT_EQ(json::decode<TaskRun>(json::encode(task)), task);
    auto farFuture = encoded;
    farFuture["createdAt"] = "10000-01-01T00:00:00Z";
    try {
        json::decode<TaskRun>(farFuture);
        FAIL();
    } catch (const JsonDecodeError& error) {
        EXPECT_STREQ(error.what(), "createdAt: date \"10000-01-01T00:00:00Z\" lies outside the years 1 to 9999");
    }
    task.updatedAt = dateRangeEnd;
    EXPECT_THROW(json::encode(task), JsonEncodeError);
}
