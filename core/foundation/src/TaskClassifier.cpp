/*
 * Sorts a prompt into a task type by searching for keywords, and maps each task type to the agent
 * roles that take part. The two steps are independent: the caller passes the type from classify()
 * on to roles(). Neither keeps any state between calls.
 */
#include "foundation/TaskClassifier.hpp"

#include "foundation/Text.hpp"

#include <array>

namespace tolvarine {

namespace {

struct Keyword {
    std::string_view text;
    // English keywords are matched in the lower-cased prompt; Chinese ones in the prompt as entered.
    bool inLowercased;
    TaskType type;
};

// Order matters: the first keyword found decides.
constexpr std::array<Keyword, 15> keywords{{
    {"deploy", true, TaskType::release},
    {"release", true, TaskType::release},
    {"发布", false, TaskType::release},
    {"review", true, TaskType::review},
    {"审查", false, TaskType::review},
    {"检查", false, TaskType::review},
    {"implement", true, TaskType::implementation},
    {"fix", true, TaskType::implementation},
    {"实现", false, TaskType::implementation},
    {"修复", false, TaskType::implementation},
    {"plan", true, TaskType::planning},
    {"方案", false, TaskType::planning},
    {"计划", false, TaskType::planning},
    {"docs", true, TaskType::documentation},
    {"文档", false, TaskType::documentation},
}};

}  // namespace

TaskType TaskClassifier::classify(std::string_view prompt) const {
    const std::string lower = lowercased(prompt);
    for (const auto& keyword : keywords) {
        const std::string_view haystack = keyword.inLowercased ? std::string_view(lower) : prompt;
        // This is a substring search, not a word match, and table order outranks position in the
        // prompt. "Review the release plan" is a release because that row comes before review and
        // plan, and "prefix" matches "fix".
        if (haystack.find(keyword.text) != std::string_view::npos) return keyword.type;
    }
    // An empty prompt, or one without a keyword, ends up here.
    return TaskType::question;
}

std::vector<AgentRole> TaskClassifier::roles(TaskType forType) const {
    using enum AgentRole;
    switch (forType) {
        case TaskType::question:
            return {chief, router};
        case TaskType::planning:
            return {chief, router, planner, reviewer};
        case TaskType::implementation:
            return {chief, router, planner, implementer, reviewer, docsChecker};
        case TaskType::review:
            return {chief, router, reviewer, docsChecker};
        case TaskType::release:
            return {chief, router, planner, reviewer, docsChecker, releaseChecker};
        case TaskType::documentation:
            return {chief, router, docsChecker, reviewer};
    }
    // Reached only if the value matches none of the cases above; it then gets the same roles as a
    // question.
    return {chief, router};
}

}  // namespace tolvarine
