#include "foundation/TaskClassifier.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

TEST(TaskClassifier, ClassifiesByFirstKeywordInPriorityOrder) {
    struct Case {
        const char* prompt;
        TaskType expected;
    };
    const Case cases[] = {
        {"", TaskType::question},
        {"What does this module do?", TaskType::question},
        {"Please REVIEW the patch", TaskType::review},
        {"Deploy the app and update the docs", TaskType::release},
        {"Fix the release notes", TaskType::release},
        {"Add a prefix option", TaskType::implementation},
        {"Give me an explanation", TaskType::planning},
        {"Show a preview", TaskType::review},
        {"Update the documentation", TaskType::question},
        {"Write the docs for the parser", TaskType::documentation},
        {"Implement caching", TaskType::implementation},
        {"修复这个问题然后发布", TaskType::release},
        {"检查当前项目并只输出建议，不修改文件。", TaskType::review},
        {"请审查这段代码", TaskType::review},
        {"实现登录功能", TaskType::implementation},
        {"整理文档", TaskType::documentation},
        {"制定计划", TaskType::planning},
        {"给出方案并更新文档", TaskType::planning},
        {"请 FIX 文档里的错误", TaskType::implementation},
    };
    const TaskClassifier classifier;
    for (const auto& testCase : cases) {
        EXPECT_EQ(classifier.classify(testCase.prompt), testCase.expected) << testCase.prompt;
    }
}

TEST(TaskClassifier, GivesFreshDefaultRoleLists) {
    using enum AgentRole;
    TaskClassifier classifier;
    auto question = classifier.roles(TaskType::question);
    EXPECT_EQ(question, (std::vector{chief, router}));
    question.push_back(specialist);
    EXPECT_EQ(classifier.roles(TaskType::question), (std::vector{chief, router}));

    EXPECT_EQ(classifier.roles(TaskType::planning), (std::vector{chief, router, planner, reviewer}));
    EXPECT_EQ(classifier.roles(TaskType::implementation),
              (std::vector{chief, router, planner, implementer, reviewer, docsChecker}));
    EXPECT_EQ(classifier.roles(TaskType::review), (std::vector{chief, router, reviewer, docsChecker}));
    EXPECT_EQ(classifier.roles(TaskType::release),
              (std::vector{chief, router, planner, reviewer, docsChecker, releaseChecker}));
    EXPECT_EQ(classifier.roles(TaskType::documentation), (std::vector{chief, router, docsChecker, reviewer}));
}
