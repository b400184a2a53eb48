#include "retrieval/RAGFileParser.hpp"
#include "retrieval/RAGQueryPlanner.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tolvarine;

// The index build parses files, and callers plan prompts, on several threads at once: the compiled
// patterns and character sets they share must give every thread the answer one thread gets.
TEST(RAGConcurrency, ParsingAndPlanningOnManyThreadsGiveTheSingleThreadAnswers) {
    RAGIndexedDocument document;
    document.relativePath = "Sources/Parser/Parser.swift";
    document.language = RAGIndexLanguage::swift;
    std::string body = "import Foundation\n";
    for (int i = 0; i < 60; ++i) body += "func step" + std::to_string(i) + "() { parse(中文检索, index) }\n";
    const std::string prompt =
        "fix `Parser.reset` in src/core/parser.js, error: Timeout, run ParserTests.swift 模块：Core";
    const std::string salt = "salt";

    const auto parsed = RAGFileParser::parse(body, document, salt, 128);
    const auto planned = RAGQueryPlanner().plan(prompt, TaskType::review, "/projects/demo");

    std::vector<int> mismatches(8, 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < mismatches.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) {
                    if (RAGFileParser::parse(body, document, salt, 128) != parsed) ++mismatches[t];
                    if (RAGQueryPlanner().plan(prompt, TaskType::review, "/projects/demo") != planned) ++mismatches[t];
                }
            });
        }
    }
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}
