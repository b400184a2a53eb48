/*
 * Runs the planner on short prompts and checks which search hints it extracts from the text. One
 * prompt feeds several lists at once, so the same word can turn up as a term, a symbol and part of
 * a path. Other tests cover what must be held back, namely paths outside the project and secrets,
 * and the caps whose overflow adds up in one omitted count. Expected lists are compared whole, so
 * their order and the spelling kept for repeats matter too.
 */
#include "retrieval/RAGQueryPlanner.hpp"

#include "foundation/Crypto.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

using Texts = std::vector<std::string>;
constexpr std::string_view root = "/projects/demo";

// Fixes the task type, so that tests vary the prompt and, where it matters, the project root.
RAGQueryPlan planOf(std::string_view prompt, std::string_view projectRoot = root) {
    return RAGQueryPlanner().plan(prompt, TaskType::implementation, projectRoot);
}

}  // namespace

TEST(RAGQueryPlanner, AnEmptyPromptGivesAnEmptyPlan) {
    const auto plan = RAGQueryPlanner().plan("", TaskType::review, root);
    // Even an empty prompt has a fingerprint, the hash of the empty text, and keeps its task type.
    EXPECT_EQ(plan, RAGQueryPlan::make(sha256Hex(""), TaskType::review, {}, {}, {}, {}, {}, {}, {}, 0, false));
}

TEST(RAGQueryPlanner, TakesTermsSymbolsAndPathsFromThePrompt) {
    const auto plan = planOf("fix Parser.reset in src/core/parser.js and `reset`");
    EXPECT_EQ(plan.promptFingerprint, sha256Hex("fix Parser.reset in src/core/parser.js and `reset`"));
    EXPECT_EQ(plan.taskType, TaskType::implementation);
    // Terms are lower-cased, split at dots and slashes, and listed once; "and" is left out while
    // "in" stays.
    EXPECT_EQ(plan.terms, (Texts{"fix", "parser", "reset", "in", "src", "core", "js"}));
    // The name in backticks leads although it comes last in the prompt. The file name parser.js
    // also counts as a dotted symbol.
    EXPECT_EQ(plan.symbols, (Texts{"reset", "Parser.reset", "parser.js"}));
    EXPECT_EQ(plan.pathHints, Texts{"src/core/parser.js"});
    EXPECT_TRUE(plan.chineseNGrams.empty());
    EXPECT_TRUE(plan.errorSignatures.empty());
    EXPECT_FALSE(plan.usedLocalExpansion);
    // The same arguments always give the same plan.
    EXPECT_EQ(planOf("fix Parser.reset in src/core/parser.js and `reset`"), plan);
}

TEST(RAGQueryPlanner, KeepsOnlyPathsThatStayInsideTheProjectAndAreNotSecret) {
    struct Case {
        std::string prompt;
        Texts expected;
    };
    // Absolute paths, paths that climb with "..", and backslash paths give nothing. In the fourth
    // prompt src/tokenizer/lexer.js is withheld along with config/.env, which leaves
    // config/app.json. Docs/Guide.md and docs/guide.md fold into the first spelling, a leading
    // "./" is kept, and an @ inside a file name is allowed while a mail address is not a path.
    const Case cases[] = {
        {"edit /etc/hosts", {}},
        {"../shared/key.txt", {}},
        {"see lib\\win/x.ts", {}},
        {"read config/.env and src/tokenizer/lexer.js, then config/app.json", {"config/app.json"}},
        {"open 'Docs/Guide.md' then \"docs/guide.md\" and `./src/a.ts`", {"Docs/Guide.md", "./src/a.ts"}},
        {"email me@example.com/path at a/b@2x.png", {"a/b@2x.png"}},
    };
    for (const auto& c : cases) EXPECT_EQ(planOf(c.prompt).pathHints, c.expected) << c.prompt;
    // A project at the file-system root keeps relative paths too.
    EXPECT_EQ(planOf("see src/a.ts", "/").pathHints, Texts{"src/a.ts"});
}

TEST(RAGQueryPlanner, KeepsErrorSignaturesOnlyAsHashes) {
    EXPECT_EQ(planOf("error: timeout").errorSignatures, Texts{sha256Hex("timeout")});
    // The two spellings have different hashes, so repeats have to be folded before hashing; the
    // first spelling is the one hashed.
    EXPECT_EQ(planOf("error: Timeout then error: timeout").errorSignatures, Texts{sha256Hex("Timeout")});
    // One prompt with four forms: a bracketed name, whose inner spaces are trimmed before hashing,
    // a name ending in Error, a hyphenated code, and letters followed by digits.
    const auto plan = planOf("fatal error [ ConnectionRefused ] raised NetworkError with code E-1042 and HTTP404");
    EXPECT_EQ(plan.errorSignatures, (Texts{sha256Hex("ConnectionRefused"), sha256Hex("NetworkError"),
                                           sha256Hex("E-1042"), sha256Hex("HTTP404")}));
    // The search is case-sensitive and looks for the original spelling at the end of a JSON
    // string; terms are lower-cased.
    EXPECT_EQ(json::dump(json::encode(plan)).find("ConnectionRefused\""), std::string::npos);
}

TEST(RAGQueryPlanner, FindsTestTargetsAndModules) {
    // Ordinary words that merely end in "test" count as test targets too.
    EXPECT_EQ(planOf("the latest contest").testTargets, (Texts{"latest", "contest"}));
    // A test name and the file named after it are separate entries, since the whole texts differ.
    EXPECT_EQ(planOf("run ParserTests and testParsesEmptyInput in ParserTests.swift").testTargets,
              (Texts{"ParserTests", "testParsesEmptyInput", "ParserTests.swift"}));
    // A long s matches "s" when letter case is ignored.
    EXPECT_EQ(planOf("run FooTe\u017Fts.swift").testTargets, (Texts{"FooTe\u017Fts", "FooTe\u017Fts.swift"}));
    // The marker may be followed by a full-width colon, an ASCII colon or just a space, and the
    // comma after Lexer is not taken into the name.
    EXPECT_EQ(planOf("模块：Parser 然后 target: Lexer, module `Core.Utils`").targetModules,
              (Texts{"Parser", "Lexer", "Core.Utils"}));
}

TEST(RAGQueryPlanner, SplitsChineseNGramsFromTermsByScalar) {
    const auto plan = planOf("修复 parser 模块 時々");
    // The mark 々 is not an ideograph of the main CJK block, and the word holding it stays whole as
    // a term instead of becoming an n-gram.
    EXPECT_EQ(plan.terms, (Texts{"parser", "時々"}));
    EXPECT_EQ(plan.chineseNGrams, (Texts{"修复", "模块"}));
}

TEST(RAGQueryPlanner, NeverCarriesASecretOfThePrompt) {
    const std::string secret = "sk-abcdefghijklmnopqrstuvwxyz123456";
    const auto plan = planOf("use " + secret + " in `client.key` for api_key=hunter2hunter2");
    const auto text = json::dump(json::encode(plan));
    // Searches for the part after the prefix, so that splitting the key at its hyphen could not
    // hide a leak.
    EXPECT_EQ(text.find("abcdefghijklmnopqrstuvwxyz123456"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    // The replacement text is split into terms like the rest of the prompt, which shows that
    // redaction comes before extraction.
    EXPECT_NE(std::find(plan.terms.begin(), plan.terms.end(), "redacted"), plan.terms.end());
    // The fingerprint is taken over the prompt as given, before redaction, so it still tells apart
    // prompts that differ in a secret.
    EXPECT_EQ(plan.promptFingerprint, sha256Hex("use " + secret + " in `client.key` for api_key=hunter2hunter2"));
}

TEST(RAGQueryPlanner, CapsEachListAndCountsWhatItLeftOut) {
    std::string words;
    // Suffixes are letters because names with digits can read as error codes and would add to the
    // omitted count. Index 63, the 64th word, gives 63 / 26 = 2 and 63 % 26 = 11, hence "wordcl".
    for (int i = 0; i < 70; ++i)
        words += "word" + std::string(1, static_cast<char>('a' + i / 26)) +
                 std::string(1, static_cast<char>('a' + i % 26)) + " ";
    const auto plan = planOf(words);
    EXPECT_EQ(plan.terms.size(), 64u);
    EXPECT_EQ(plan.terms.back(), "wordcl");
    EXPECT_EQ(plan.omittedCount, 6);

    std::string dotted;
    for (int i = 0; i < 30; ++i) dotted += "type" + std::to_string(i) + ".member ";
    const auto symbols = planOf(dotted);
    EXPECT_EQ(symbols.symbols.size(), 24u);
    EXPECT_EQ(symbols.symbols.front(), "type0.member");
    // 31 terms (30 type names and "member") fit; 6 dotted names do not, nor 4 of the 20 names that
    // read as error codes when letter case is ignored ("type10" to "type29").
    EXPECT_EQ(symbols.errorSignatures.size(), 16u);
    EXPECT_EQ(symbols.errorSignatures.front(), sha256Hex("type10"));
    EXPECT_EQ(symbols.omittedCount, 6 + 4);
    // Dotted names that differ only in case are one symbol, and the first spelling is kept.
    EXPECT_EQ(planOf("Foo.bar and foo.BAR").symbols, Texts{"Foo.bar"});
}
