/*
 * Pins down how English interface texts become Chinese: the table of pairs, the choice by locale,
 * exact lookups, menu access keys and sentence patterns. The table tests compare the pairs with
 * two fixture files and then hold each pair to the wording rules. The later tests send single
 * texts through WorkbenchLocalization, mostly by way of chinese(), and compare the whole result. A
 * text is answered by the table, by a pattern or by itself unchanged, so near misses stand beside
 * the matches. A changed translation or key order therefore needs the same change in the fixtures
 * or cases.
 */
#include "interface/WorkbenchLocalization.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "TestPaths.hpp"

using namespace tolvarine;

namespace {

// Reports a file that can't be opened and then returns no lines; the callers' ASSERT on the line
// count stops the test there. EXPECT is used because ASSERT returns without a value and so can't
// stand in a function that returns one. A newline at the end of the file adds no empty line, but a
// blank line in the middle counts as one.
std::vector<std::string> fixtureLines(const std::string& name) {
    std::ifstream file(test::fixturesDirectory() + "/interface/" + name);
    EXPECT_TRUE(file) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The English locale shows that the explicit language decides, and it keeps the results
// independent of the machine's own settings.
std::string chinese(std::string_view source) {
    return WorkbenchLocalization(UserInterfaceLanguage::simplifiedChinese, "en_US").text(source);
}

// The 480 texts of the panels come first, in their order; the texts of the interface's own dialogs follow.
TEST(WorkbenchLocalizationTableTests, KeysAreTheInterfaceTextsInTheirOrderEachOnce) {
    const auto expected = fixtureLines("english-keys.txt");
    // An empty or cut fixture would otherwise pass, because the loop compares only as many keys as
    // the fixture has.
    ASSERT_EQ(expected.size(), 480u);
    const auto pairs = WorkbenchLocalization::simplifiedChinesePairs();
    ASSERT_GE(pairs.size(), expected.size());
    // Holds views, not copies, so the key texts have to stay alive for as long as the set is used.
    std::set<std::string_view> seen;
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        if (index < expected.size()) {
            EXPECT_EQ(pairs[index].first, expected[index]) << "pair " << index + 1;
        }
        EXPECT_TRUE(seen.insert(pairs[index].first).second) << "repeated key " << pairs[index].first;
    }
    // Lookups go through this table, while the wording test walks the pair list. A different size
    // means that a pair can't be looked up or that an entry escapes the wording test.
    EXPECT_EQ(WorkbenchLocalization::simplifiedChinese().size(), pairs.size());
}

TEST(WorkbenchLocalizationTableTests, TheFixedVocabularyHasItsChineseText) {
    const auto lines = fixtureLines("fixed-chinese-terms.tsv");
    ASSERT_EQ(lines.size(), 111u);
    const auto& table = WorkbenchLocalization::simplifiedChinese();
    for (const auto& line : lines) {
        // The first tab splits the line. With "Ready", a tab and "就绪", the tab is at 5, so the key
        // is substr(0, 5) and the Chinese starts at 6; a later tab would belong to the Chinese.
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const auto english = line.substr(0, tab);
        const auto found = table.find(english);
        // Has to be an ASSERT, since the next step reads through the iterator, which is not
        // allowed at end().
        ASSERT_NE(found, table.end()) << english;
        EXPECT_EQ(found->second, line.substr(tab + 1)) << english;
    }
}

// True when one of the listed ASCII marks touches a Chinese character on either side: "状态:" is
// caught, "12,000" is not. A mark with a space on both sides passes too, as only the direct
// neighbours count.
bool isAsciiPunctuationNextToChinese(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        // The full stop is not in the set; the caller tests "..." and sentence ends by themselves.
        if (std::string_view(",;:?!()").find(text[index]) == std::string_view::npos) continue;
        // The text is UTF-8, so the byte before the mark is the last byte of its character, and
        // 0x80 or above means only that it isn't ASCII. The byte after is a first byte, and 0xE0
        // or above starts the three- and four-byte characters, Chinese among them; "·" starts with
        // 0xC2 and doesn't count there. Without the casts a signed char would be negative and
        // never reach these limits.
        const bool chineseBefore = index > 0 && static_cast<unsigned char>(text[index - 1]) >= 0x80;
        const bool chineseAfter = index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) >= 0xE0;
        if (chineseBefore || chineseAfter) return true;
    }
    return false;
}

// The conventions every Chinese text keeps, so that the texts read as one product: full-width
// punctuation, "…" for "...", the same sentence ends, the product and tool names in Latin letters, and one
// term for each concept of the workbench.
TEST(WorkbenchLocalizationTableTests, ChineseTextsKeepOneVocabularyAndFullWidthPunctuation) {
    std::vector<std::pair<std::string, std::regex>> latinNames;
    for (const char* name : {"Codex", "Claude Code", "Claude", "Git", "MVP", "PDCA", "STAR", "Rovero", "SQLite",
                             "JSON-RPC", "RAG", "Tolvarine", "API", "PR", "HEAD", "Skill", "--no-ff", "--force"}) {
        // Only letters on either side prevent a match: "API" is found in "API 2" and "API-2", but
        // not in "APIs". The pattern is for the English side; the Chinese is searched for the
        // plain name, which may stand directly beside Chinese characters.
        latinNames.emplace_back(name, std::regex(std::string("(^|[^A-Za-z])") + name + "([^A-Za-z]|$)"));
    }
    // An English text that matches a row needs that row's Chinese at least once, and one that
    // matches several rows needs them all: "Send Review Feedback" must hold 审查. The review pattern
    // has no closing boundary and so covers "reviewed" and "reviewer" as well. Keychain is the one
    // row that heeds case. A new key that holds one of these words has to follow its row.
    const std::vector<std::pair<std::regex, std::string>> terms{
        {std::regex(R"(\bagents?\b)", std::regex::icase), "代理"},
        {std::regex(R"(\bworktrees?\b)", std::regex::icase), "工作树"},
        {std::regex(R"(\breview)", std::regex::icase), "审查"},
        {std::regex(R"(\bevidence\b)", std::regex::icase), "证据"},
        {std::regex(R"(\btasks?\b)", std::regex::icase), "任务"},
        {std::regex(R"(\bsessions?\b)", std::regex::icase), "会话"},
        {std::regex(R"(\bslices?\b)", std::regex::icase), "切片"},
        {std::regex(R"(\bgates?\b)", std::regex::icase), "关卡"},
        {std::regex(R"(\bfollow-ups?\b)", std::regex::icase), "跟进"},
        {std::regex(R"(\bthreads?\b)", std::regex::icase), "线程"},
        {std::regex(R"(\bharness\b)", std::regex::icase), "交付脚手架"},
        {std::regex(R"(\bwaves?\b)", std::regex::icase), "批次"},
        {std::regex(R"(\bKeychain\b)"), "钥匙串"},
        {std::regex(R"(\battention\b)", std::regex::icase), "处理"},
        {std::regex(R"(\bexplicit\b)", std::regex::icase), "显式"},
        {std::regex(R"(\binspect\b)", std::regex::icase), "检视"},
        {std::regex(R"(\bcheck(s|ed|ing)?\b)", std::regex::icase), "检查"},
        {std::regex(R"(\btranscripts?\b)", std::regex::icase), "对话记录"},
    };
    // Concepts with two fitting words, and the words that read wrong for a concept: "bounded" is said by
    // sense (限长, 限定范围, 有明确边界), never with the mathematician's 有界; a blocked thing is 阻塞 or 受阻,
    // never 阻止 ("prevented"); 在线 is "online", not "live"; 关注 reads as "followers" beside a count.
    const std::vector<std::pair<std::regex, std::regex>> alternatives{
        {std::regex(R"(\bblock(ed|ing|ers?)?\b)", std::regex::icase), std::regex("阻塞|受阻")},
        {std::regex(R"(\blive\b)", std::regex::icase), std::regex("实时|联网")},
    };
    // The counterpart of the rows above: here the word must be absent. 检查 is required for "check"
    // and refused for "inspect", so one English key can't hold both words. Only the table's pairs
    // are held to these rows; sentences made by pattern rules are compared with their exact
    // strings further down.
    const std::vector<std::pair<std::regex, std::string>> avoided{
        {std::regex(R"(\bbounded\b)", std::regex::icase), "有界"},
        {std::regex(R"(\bblock)", std::regex::icase), "阻止"},
        {std::regex(R"(\battention\b)", std::regex::icase), "关注"},
        {std::regex(R"(\bexplicit\b)", std::regex::icase), "明确"},
        {std::regex(R"(\binspect\b)", std::regex::icase), "检查"},
        {std::regex(R"(\blive\b)", std::regex::icase), "在线"},
    };
    for (const auto& [english, text] : WorkbenchLocalization::simplifiedChinesePairs()) {
        // The copies are needed because std::regex_search takes strings or iterators, not a
        // string_view. The checks in this loop are EXPECTs, so one run lists the failures of the
        // whole table.
        const std::string en(english);
        const std::string zh(text);
        EXPECT_FALSE(zh.empty()) << en;
        EXPECT_EQ(zh.find("..."), std::string::npos) << en;
        // Either English spelling of the ellipsis asks for "…" in the Chinese: "Collecting
        // context..." becomes "正在收集上下文…".
        if (en.find("...") != std::string::npos || en.find("…") != std::string::npos) {
            EXPECT_NE(zh.find("…"), std::string::npos) << en;
        }
        EXPECT_FALSE(isAsciiPunctuationNextToChinese(zh)) << en << " -> " << zh;
        // A text that ends in "..." also ends in "."; without the second condition it would need
        // "。" where it has "…".
        if (en.ends_with(".") && !en.ends_with("...")) {
            EXPECT_TRUE(zh.ends_with("。")) << en << " -> " << zh;
        }
        if (en.ends_with("?")) {
            EXPECT_TRUE(zh.ends_with("？")) << en << " -> " << zh;
        }
        for (const auto& [name, pattern] : latinNames) {
            // "Claude Code" matches two entries, itself and "Claude", and the full name in the
            // Chinese satisfies both.
            if (std::regex_search(en, pattern)) {
                EXPECT_NE(zh.find(name), std::string::npos) << name << " in " << en << " -> " << zh;
            }
        }
        for (const auto& [pattern, term] : terms) {
            if (std::regex_search(en, pattern)) {
                EXPECT_NE(zh.find(term), std::string::npos) << en << " -> " << zh;
            }
        }
        for (const auto& [pattern, words] : alternatives) {
            if (std::regex_search(en, pattern)) {
                EXPECT_TRUE(std::regex_search(zh, words)) << en << " -> " << zh;
            }
        }
        for (const auto& [pattern, word] : avoided) {
            if (std::regex_search(en, pattern)) {
                EXPECT_EQ(zh.find(word), std::string::npos) << en << " -> " << zh;
            }
        }
        // No text addresses the reader with a pronoun.
        EXPECT_EQ(zh.find("你"), std::string::npos) << en;
        EXPECT_EQ(zh.find("您"), std::string::npos) << en;
    }
}

TEST(WorkbenchLocalizationTests, ChineseOnlyForSimplifiedChineseLocales) {
    struct Case {
        UserInterfaceLanguage language;
        std::string systemLocale;
        std::string expected;
    };
    // An explicit language beats the locale in both directions. For the system setting, bare zh,
    // the regions CN, SG and MY and the script Hans give Chinese, while Hant, TW and HK stay
    // English. The script outweighs the region, as zh-Hans_US shows. Both "_" and "-" separate the
    // parts, and case counts: "zh_cn" and "ZH" are not recognised.
    const Case cases[] = {
        {UserInterfaceLanguage::system, "en_US", "Ready"},
        {UserInterfaceLanguage::english, "zh_CN", "Ready"},
        {UserInterfaceLanguage::system, "zh_CN", "就绪"},
        {UserInterfaceLanguage::system, "zh-Hans_US", "就绪"},
        {UserInterfaceLanguage::system, "zh-Hans-CN", "就绪"},
        {UserInterfaceLanguage::system, "zh", "就绪"},
        {UserInterfaceLanguage::system, "zh_SG", "就绪"},
        {UserInterfaceLanguage::system, "zh_MY", "就绪"},
        {UserInterfaceLanguage::simplifiedChinese, "en_US", "就绪"},
        {UserInterfaceLanguage::system, "zh-Hant_TW", "Ready"},
        {UserInterfaceLanguage::system, "zh_TW", "Ready"},
        {UserInterfaceLanguage::system, "zh_HK", "Ready"},
        {UserInterfaceLanguage::system, "zh_cn", "Ready"},
        {UserInterfaceLanguage::system, "ZH", "Ready"},
        {UserInterfaceLanguage::system, "en", "Ready"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkbenchLocalization(c.language, c.systemLocale).text("Ready"), c.expected)
            << enumName(c.language) << " " << c.systemLocale;
    }
    // An explicit choice has a fixed locale name, whatever the system says. With the system
    // setting the given name comes back as it was, even for a language without a table, and
    // "fr_FR" keeps its underscore.
    EXPECT_EQ(WorkbenchLocalization(UserInterfaceLanguage::english, "zh_CN").locale(), "en");
    EXPECT_EQ(WorkbenchLocalization(UserInterfaceLanguage::simplifiedChinese, "en").locale(), "zh-Hans");
    EXPECT_EQ(WorkbenchLocalization(UserInterfaceLanguage::system, "fr_FR").locale(), "fr_FR");
    // English keeps an English text untouched even when it looks like a pattern.
    EXPECT_EQ(WorkbenchLocalization(UserInterfaceLanguage::english, "zh").text("Wave 2"), "Wave 2");
}

// Nothing is trimmed and case is not folded: "Failed" and "failed" are both known, "FAILED" is
// not, and a leading blank or a final newline is enough to miss. A miss returns the source itself,
// so a caller can pass any text without asking first whether it is known.
TEST(WorkbenchLocalizationTests, ExactKeysWinAndLookupsAreExact) {
    EXPECT_EQ(chinese("Send Review Feedback"), "发送审查反馈");
    EXPECT_EQ(chinese("Failed"), "失败");
    EXPECT_EQ(chinese("failed"), "失败");
    EXPECT_EQ(chinese("FAILED"), "FAILED");
    EXPECT_EQ(chinese(" Ready"), " Ready");
    EXPECT_EQ(chinese("Ready\n"), "Ready\n");
    EXPECT_EQ(chinese("Collecting context..."), "正在收集上下文…");
    EXPECT_EQ(chinese("Run Codex"), "运行 Codex");
    EXPECT_EQ(chinese(""), "");
    EXPECT_EQ(chinese("Something no table knows"), "Something no table knows");
}

// A menu's access key: in English before its letter, in Chinese in parentheses after the words (before a
// closing ellipsis); the words are the table's; an ampersand that is a character stays one.
TEST(WorkbenchLocalizationTests, MenuTextsMarkTheirAccessKeyInEachLanguage) {
    // The first text is what the program writes, with "&" before the access key and "&&" for a
    // plain ampersand. The second is that text without its marks, the form in which the table
    // knows it. The last two are what menuText returns in each language.
    struct Case {
        std::string_view marked;
        std::string_view key;
        std::string_view english;
        std::string_view chinese;
    };
    // "Se&ttings…" loses its mark and is looked up as "Settings…", which gives "设置…"; the t
    // returns as "(&T)" before the ellipsis. "R&&D &Notes" becomes "R&D Notes", which has no
    // translation, so its words stay, the plain ampersand is doubled again and "(&N)" follows. The
    // doubling is needed because Qt would otherwise take that ampersand for a mark. For the same
    // reason the lone one in "Ends with &" comes out doubled in both languages.
    const Case cases[] = {
        {"&File", "File", "&File", "文件(&F)"},
        {"&Help", "Help", "&Help", "帮助(&H)"},
        {"&Settings…", "Settings…", "&Settings…", "设置(&S)…"},
        {"&Quit", "Quit", "&Quit", "退出(&Q)"},
        {"&About Tolvarine", "About Tolvarine", "&About Tolvarine", "关于 Tolvarine(&A)"},
        {"&Check for Updates…", "Check for Updates…", "&Check for Updates…", "检查更新(&C)…"},
        {"&Checking for Updates…", "Checking for Updates…", "&Checking for Updates…", "正在检查更新(&C)…"},
        // The key inside a word, in lower case: upper case in the parentheses.
        {"Se&ttings…", "Settings…", "Se&ttings…", "设置(&T)…"},
        // No key: every ampersand a character.
        {"Knowledge && Plan", "Knowledge & Plan", "Knowledge && Plan", "知识与计划"},
        {"Quit", "Quit", "Quit", "退出"},
        // A text the table does not know keeps its words, with the key as the language marks it.
        {"R&&D &Notes", "R&D Notes", "R&&D &Notes", "R&&D Notes(&N)"},
        // A lone ampersand at the end is a character.
        {"Ends with &", "Ends with &", "Ends with &&", "Ends with &&"},
    };
    // Each object gets the other language's locale, so a menu text that followed the locale would
    // fail here.
    const WorkbenchLocalization english(UserInterfaceLanguage::english, "zh_CN");
    const WorkbenchLocalization simplified(UserInterfaceLanguage::simplifiedChinese, "en_US");
    for (const auto& c : cases) {
        // Adds the marked text to the message of a failure, as the three checks below don't print
        // it themselves.
        SCOPED_TRACE(std::string(c.marked));
        EXPECT_EQ(WorkbenchLocalization::unmarkedMenuText(c.marked), c.key);
        EXPECT_EQ(english.menuText(c.marked), c.english);
        EXPECT_EQ(simplified.menuText(c.marked), c.chinese);
    }
}

TEST(WorkbenchLocalizationTests, PatternRulesTranslateTheFixedWordsAndCarryTheRest) {
    // The source is the finished sentence, with names and counts already filled in. The rules have
    // to find these parts again, and the Chinese may put them elsewhere: "Rechecking 2 completion
    // gate(s) for web..." names the project last.
    struct Case {
        std::string source;
        std::string expected;
    };
    // "Docs checklist has issue(s)" has no number and stays English. "Thread: a: b" is cut at its
    // first colon, and "Unknown: running" stays whole because its label is unknown. Lists are cut
    // at " / " before " · ", provided that this yields a known part. "running / alpha · completed"
    // knows "running", so "alpha · completed" is carried whole. "alpha / beta · completed" knows
    // neither half at " / ", so the cut at " · " applies and only "completed" is translated.
    const Case cases[] = {
        {"Applied: 3 turns · 12 KiB", "已应用：3 轮 · 12 KiB"},
        {"Incomplete · 2 / 5", "不完整 · 2 / 5"},
        {"Docs checklist has 3 issue(s)", "文档检查清单有 3 个问题"},
        {"Docs checklist has issue(s)", "Docs checklist has issue(s)"},
        {"Context ready with 12 evidence item(s)", "上下文已就绪，包含 12 条证据"},
        {"Coding plan ready with 4 slice(s)", "编码计划已就绪，包含 4 个切片"},
        {"Queued follow-up 2 for reviewer for api; it runs only after normal completion",
         "已排队跟进 2，目标 reviewer for api；仅在正常完成后运行"},
        {"Cancelling external agent reviewer-1", "正在取消外部代理 reviewer-1"},
        {"Removed web from the local roster; project files were not changed", "已从本地名册移除 web；项目文件未更改"},
        {"web now has 2 completion gate(s)", "web 现在有 2 个完成关卡"},
        {"web requires dist/app.js", "web 需要 dist/app.js"},
        {"Starting 3 ready project agent(s) across 2 dependency wave(s)",
         "正在启动 3 个就绪项目代理，分布在 2 个依赖批次"},
        {"Prepared bounded gate feedback for web; review it in Persistent External Agents before sending",
         "已为 web 准备有界关卡反馈；发送前请在“持久外部代理”中审查"},
        {"Rechecking 2 completion gate(s) for web...", "正在重新检查 2 个完成关卡，项目 web…"},
        {"web still has failed completion gates", "web 仍有失败的完成关卡"},
        {"Continuing 2 ready project(s) without rerunning completed work",
         "正在继续 2 个就绪项目，不重新运行已完成工作"},
        {"Harness completed with 3 command(s)", "交付脚手架已完成，共 3 条命令"},
        {"Added warning review comment for src/main.cpp", "已添加 warning 级审查评论，文件 src/main.cpp"},
        {"Sent 2 explicit review comment(s) to reviewer; comments remain open",
         "已发送 2 条明确审查评论给 reviewer；评论保持开启"},
        {"Running merge worktree lifecycle operation...", "正在运行 merge 工作树生命周期操作…"},
        {"Running the next queued follow-up for reviewer", "正在运行下一条排队跟进，目标 reviewer"},
        {"Persistent thread T-1", "持久线程 T-1"},
        {"After: api, web", "依赖：api, web"},
        {"Last attempt: 2026-01-01", "上次尝试：2026-01-01"},
        {"Needs input: approval", "需要输入：approval"},
        {"Depends on: api", "依赖项目：api"},
        {"Matched: name, thread", "匹配字段：name, thread"},
        {"Enabled features: a, b", "已启用功能：a, b"},
        {"State surfaces: sessions", "状态入口：sessions"},
        {"Project selected: tolvarine", "已选择项目：tolvarine"},
        {"Wave 2", "批次 2"},
        {"wave 3", "批次 3"},
        {"WAVE 2", "WAVE 2"},
        {"turns 4", "轮次 4"},
        {"thread abc", "线程 abc"},
        {"sent 2", "已发送 2"},
        {"12 stored", "12 条已存储"},
        {"3 runnable", "3 个可运行"},
        {"2 blocked", "2 个已阻止"},
        {"1 queued", "1 条已排队"},
        {"3 of 6 evidence milestones complete", "证据里程碑已完成 3/6"},
        {"2 stale anchor(s) will not be sent. Refresh the patch, then resolve or recreate those comments. Extra",
         "2 个过期锚点不会发送。请刷新补丁，然后解决或重建这些评论。"},
        {"3 additional ready comment(s) exceed this turn's 4,000-character limit and remain open for a later send.",
         "另有 3 条就绪评论超过本轮 4,000 字符限制，将保持开启以便稍后发送。"},
        {"4 changed: a.cpp, b.cpp", "已变更 4 项：a.cpp, b.cpp"},
        {"Send 3 Comment(s)", "发送 3 条评论"},
        {"Send 2", "发送 2"},
        {"Verify 3", "验证 3"},
        {"Show Plan", "显示计划阶段"},
        {"Continue 2 Ready", "继续 2 个就绪项目"},
        {"running / completed", "运行中 / 已完成"},
        {"alpha / beta", "alpha / beta"},
        {"Codex / Git", "Codex / Git"},
        {"running · unknown thing", "运行中 · unknown thing"},
        {"running / alpha · completed", "运行中 / alpha · completed"},
        {"alpha / beta · completed", "alpha / beta · 已完成"},
        {"Status: running", "状态：running"},
        {"Unknown: running", "Unknown: running"},
        {"Thread: a: b", "线程：a: b"},
        {"Cloud sync request failed: the host requires TLS", "云同步请求失败：the host requires TLS"},
        {"Cloud sync blocked by remote status 409: quota exceeded.", "云同步受阻，远程状态 409: quota exceeded."},
        {"Local-first state is the source of truth for v0.37.8; sync is manual.",
         "本地优先的状态是 v0.37.8 的唯一可信来源；同步需手动进行。"},
        {"Managed worktree created on tolvarine/implementer-1a2b.",
         "已在分支 tolvarine/implementer-1a2b 上创建托管工作树。"},
        {"Reviewed changes committed locally on feature/x.", "已审查的更改已在本地提交到分支 feature/x。"},
        {"3 changed file(s) require review.", "3 个已更改文件需要审查。"},
        {"Worktree removed cleanly; branch feature/x was retained.", "工作树已干净地移除；分支 feature/x 已保留。"},
        {"Worktree removed with its 2 confirmed ignored file(s) or folder(s); branch feature/x was retained.",
         "工作树已连同 2 个已确认的忽略文件或文件夹一并移除；分支 feature/x 已保留。"},
        {"2 issue(s)", "2 个问题"},
        {"Could not create the managed worktree parent directory: Permission denied",
         "无法创建托管工作树的父目录：Permission denied"},
    };
    // The comparison covers the whole string, so spaces around carried names and full-width marks
    // count as well.
    for (const auto& c : cases) EXPECT_EQ(chinese(c.source), c.expected) << c.source;
}

// A pattern rule translates a whole sentence the system writes, or leaves the text as written: never a word
// inside an English sentence that merely holds the rule's words ("requires", "Send", "blocked", "changed: ").
TEST(WorkbenchLocalizationTests, PatternRulesTranslateTheirWholeSentenceOrLeaveTheTextAsWritten) {
    // Where both texts are the same, the case says that no rule may take the source, not even for
    // a part of it.
    struct Case {
        std::string source;
        std::string expected;
    };
    // A rule is bounded by the shape of what it carries. After "Wave " a number, a dash or nothing
    // is accepted, but not "goodbye". "web requires dist/app.js" has one word on each side, while
    // the refused "requires" sentences have blanks in what they would carry. Carried words are not
    // looked up by default: "failed" is a known text, yet the queue sentence keeps it in English.
    const Case sentences[] = {
        // The system's own sentences, the names and counts they carry as written.
        {"Cloud sync requires configured project authentication and a successful runtime attempt.",
         "云同步需要已配置的项目认证和一次成功的运行时尝试。"},
        {"web requires dist/app.js", "web 需要 dist/app.js"},
        {"Sent 2 explicit review comment(s) to reviewer · web; 3 remain for a later turn; comments remain open",
         "已发送 2 条明确审查评论给 reviewer · web；另有 3 条留待后续轮次；评论保持开启"},
        {"Queue paused after failed; the persistent thread is unavailable, so items can only be kept or removed.",
         "队列在 failed 后已暂停；持久线程不可用，因此这些条目只能保留或移除。"},
        {"Queued follow-up 2 for tools for web; it runs only after normal completion",
         "已排队跟进 2，目标 tools for web；仅在正常完成后运行"},
        {"Prepared bounded gate feedback for web; review it in Persistent External Agents before sending",
         "已为 web 准备有界关卡反馈；发送前请在“持久外部代理”中审查"},
        {"2/3 completion gates passed · 1 attempt(s)", "2/3 个完成关卡已通过 · 尝试 1 次"},
        {"Running merge worktree lifecycle operation...", "正在运行 merge 工作树生命周期操作…"},
        {"Persistent thread ready", "持久线程已就绪"},
        {"Needs input: interactive request", "需要输入：交互请求"},
        {"Wave ", "批次 "},
        {"wave —", "批次 —"},
        {"wave 2", "批次 2"},
        // English sentences that hold a rule's words but are none of the system's sentences: as written.
        {"Retry requires backoff; Nothing changed: clean.", "Retry requires backoff; Nothing changed: clean."},
        {"The build requires a clean checkout.", "The build requires a clean checkout."},
        {"Send Feedback Now", "Send Feedback Now"},
        {"Show details", "Show details"},
        {"Verify the build", "Verify the build"},
        {"Wave goodbye", "Wave goodbye"},
        {"turns left", "turns left"},
        {"thread safety matters", "thread safety matters"},
        {"sent by the reviewer", "sent by the reviewer"},
        {"Everything stored", "Everything stored"},
        {"The upload is blocked", "The upload is blocked"},
        {"Nothing queued", "Nothing queued"},
        {"Several issue(s)", "Several issue(s)"},
        {"Some dependency wave(s)", "Some dependency wave(s)"},
        {"Starting the server", "Starting the server"},
        {"Rechecking the gates", "Rechecking the gates"},
        {"Added a note for the team", "Added a note for the team"},
        {"Sent a message to the reviewer", "Sent a message to the reviewer"},
        {"Running the build", "Running the build"},
        {"Persistent thread T-1 resumed", "Persistent thread T-1 resumed"},
        {"Two files changed: see below", "Two files changed: see below"},
        {"Continue when Ready", "Continue when Ready"},
        {"Dependencies resolved", "Dependencies resolved"},
        {"Queued follow-up text for review", "Queued follow-up text for review"},
        {"All of the evidence milestones complete", "All of the evidence milestones complete"},
        {"Most completion gates passed · a few attempt(s)", "Most completion gates passed · a few attempt(s)"},
        {"The repo now has many completion gate(s)", "The repo now has many completion gate(s)"},
        {"Managed worktree created on the main branch.", "Managed worktree created on the main branch."},
    };
    // A new rule that is too wide shows up here as a refused sentence that suddenly comes back in
    // Chinese.
    for (const auto& c : sentences) EXPECT_EQ(chinese(c.source), c.expected) << c.source;
}

// What the slice executor, the attention queue, the worktree removal and the delegated runs compose around
// titles, names, files and counts: the fixed words in Chinese, what they carry as written. Only the system's
// own texts count as such; content of the same look does not, so a view shows it verbatim.
TEST(WorkbenchLocalizationTests, ComposedSystemSentencesReadInChineseAroundWhatTheyCarry) {
    // Each case checks two answers about one source: the Chinese text, and whether isSystemText
    // counts the source as the system's own.
    struct Case {
        std::string source;
        std::string expected;
        // Not the same as "has a translation". The two "Hybrid RAG" lines are translated, yet they
        // are not system text, because content may look just like them. In the cases below, a
        // source that stays English is never system text, while a translated one may be either.
        bool systemText;
    };
    // Carried names stay whole even if they look like a rule's text, such as "docs/Wave 2.md" or
    // "Send 2 Comment(s)". In the removal sentence "a, b, and 21 more" stands for 23 files: the
    // two names are carried and the count is translated. "one and more" has no count, so it is a
    // name. An unknown name is carried after "Plan check:", but after "required task checks:" it
    // leaves the whole sentence in English. " M src/Docs issues: a.cpp" holds a rule's words only
    // after other text, so the rule doesn't apply.
    const Case cases[] = {
        {"Implementation handoff prepared for Codex GPT-5; delegated Codex execution was not enabled for this "
         "slice run.",
         "已为 Codex GPT-5 准备实现交接；本次切片运行未启用委派的 Codex 执行。", true},
        {"Contract slice accepted 3 owned path target(s) with 2 acceptance check(s).",
         "契约切片已接受 3 个归属路径目标，含 2 项验收检查。", true},
        {"Contract slice needs integration attention: Shared ownership of src/a.cpp.",
         "契约切片需要集成处理：Shared ownership of src/a.cpp.", true},
        {"Docs issues: README.md, docs/Wave 2.md", "文档问题：README.md, docs/Wave 2.md", true},
        {"The slice run was stopped before Wire the API started.", "切片运行在 Wire the API 启动之前已停止。", true},
        {"Dependency failure blocked Build requires tests.", "因依赖失败，Build requires tests 受阻。", true},
        {"Skipped because required slice evidence failed: API, Send 2 Comment(s).",
         "已跳过，因为所需切片的证据未通过：API, Send 2 Comment(s)。", true},
        {"Missing or cyclic dependency blocked Docs.", "因依赖缺失或成环，Docs 受阻。", true},
        {"Skipped because dependencies could not be resolved: Ghost.", "已跳过，因为无法解析依赖：Ghost。", true},
        {"Locked Codex model task failed.", "锁定的 Codex 模型任务失败。", true},
        {"Not started: the slice run was stopped.", "未启动：切片运行已停止。", true},
        {"Plan check: Path ownership", "计划检查：路径归属", true},
        // The checks are named as a person reads them, with blanks: the whole name is one key of the table.
        {"Plan activation blocked by required task checks: Model capability", "计划激活受阻于必需任务检查：模型能力",
         true},
        {"Activated goal-driven plan revision 2, but it fails the required check Policy and sandbox",
         "已激活目标驱动计划修订 2，但它未通过必需检查：策略与沙箱", true},
        {"Approved plan update and activated revision 3, but it fails the required check Acceptance evidence",
         "已批准计划更新并激活修订 3，但它未通过必需检查：验收证据", true},
        {"Plan activation blocked by 2 structural issue(s)", "计划激活受阻于 2 个结构问题", true},
        {"Plan activation failed: The plan transition could not be committed.", "计划激活失败：无法提交计划转换。",
         true},
        {"Plan activation failed: database is locked", "计划激活失败：database is locked", true},
        {"Hybrid RAG complete with 11 evidence chunk(s)", "混合 RAG 已完成，包含 11 个证据片段", false},
        {"Goal-driven plan revision 2 awaits activation with 4 task(s)", "目标驱动计划修订 2 等待激活，包含 4 个任务",
         true},
        {"Activated goal-driven plan revision 2", "已激活目标驱动计划修订 2", true},
        {"Rejected plan revision 2; no task was dispatched", "已拒绝计划修订 2；未分派任何任务", true},
        {"Coding slices need attention: 2 wave(s), peak 3", "编码切片需要处理：2 个批次，峰值 3", true},
        {"Comments synchronized; 2 stale or unavailable local anchor(s) were blocked",
         "评论已同步；2 个已过期或不可用的本地锚点受阻", true},
        {"Starting persistent external agent planner · upload...", "正在启动持久外部代理 planner · upload…", true},
        {"Loading project: /tmp/a project", "正在加载项目：/tmp/a project", true},
        {"Hybrid RAG incomplete with 0 evidence chunk(s)", "混合 RAG 不完整，包含 0 个证据片段", false},
        {"Online capability research was unavailable: Could not launch /opt/codex: No such file or directory",
         "联网能力调研不可用：Could not launch /opt/codex: No such file or directory", true},
        {"Local verification passed, but required run evidence is incomplete; review the plan update "
         "(acceptance-contract, evaluation) in the Checks & Update Inbox of Knowledge & Plan",
         "本地验证已通过，但所需的运行证据不完整；请在“知识与计划”的“检查与更新收件箱”中审查计划更新"
         "（acceptance-contract, evaluation）",
         true},
        {"Local verification found issues; review the plan update (acceptance-contract) in the Checks & Update "
         "Inbox of Knowledge & Plan",
         "本地验证发现问题；请在“知识与计划”的“检查与更新收件箱”中审查计划更新（acceptance-contract）", true},
        {"Plan check: somethingNew", "计划检查：somethingNew", true},
        {"Review item/tool/requestUserInput and send an explicit follow-up in the persistent session. No approval "
         "is inferred.",
         "请审查 item/tool/requestUserInput，并在持久会话中发送显式跟进。不会推断任何审批。", true},
        {"Review unspecified interactive request and send an explicit follow-up in the persistent session. No "
         "approval is inferred.",
         "请审查 未指明的交互请求，并在持久会话中发送显式跟进。不会推断任何审批。", true},
        {"The governed documentation check reports 4 issue(s).", "受管文档检查报告了 4 个问题。", true},
        {"Removal blocked because it would delete 2 ignored file(s) or folder(s) that were not confirmed: "
         ".env, build: out.",
         "移除受阻：将删除 2 个未经确认的忽略文件或文件夹：.env, build: out。", true},
        {"Removal blocked because it would delete 23 ignored file(s) or folder(s) that were not confirmed: a, b, "
         "and 21 more.",
         "移除受阻：将删除 23 个未经确认的忽略文件或文件夹：a, b，以及另外 21 项。", true},
        {"Removal blocked because the ignored files changed after they were confirmed; it would now delete 1 "
         "ignored file(s) or folder(s): one and more.",
         "移除受阻：忽略的文件在确认后已变化；现在将删除 1 个忽略文件或文件夹：one and more。", true},
        {"Reviewed branch merged locally; run the combined diff review before closeout. Combined diff review "
         "passed.",
         "已审查的分支已在本地合并；收尾前请运行综合差异审查。综合差异审查已通过。", false},
        {"Codex did not start.", "Codex 未启动。", true},
        {"Session ended with cancelled.", "会话结束，状态为 已取消。", true},
        {"Dependency web is blocked.", "依赖项目 web 受阻。", true},
        {"Run local verification after Claude Code changes complete.", "Claude Code 的更改完成后请运行本地验证。",
         true},
        {"Delegated Claude Code command was stopped before it finished.", "委派的 Claude Code 命令在完成之前已停止。",
         true},
        {"The review shows the committed change against origin/release/2.0",
         "审查显示的是相对于 origin/release/2.0 的已提交更改", true},
        {"No local review comment was published; 2 stale or unavailable local anchor(s) were blocked",
         "未发布任何本地审查评论；2 个已过期或不可用的本地锚点受阻", true},
        {"No new local review comment to publish; pull request comments were imported and remain untrusted and "
         "local-only",
         "没有需要发布的新本地审查评论；拉取请求评论已导入，仍不受信任且仅保存在本地", true},
        // Content: a command's output, an agent's error, git status.
        {"Retry requires backoff; Nothing changed: clean.", "Retry requires backoff; Nothing changed: clean.", false},
        {" M src/Docs issues: a.cpp", " M src/Docs issues: a.cpp", false},
        {"Removal blocked because it would delete everything.", "Removal blocked because it would delete everything.",
         false},
        {"Plan activation blocked by required task checks: the build",
         "Plan activation blocked by required task "
         "checks: the build",
         false},
        {"clean", "干净", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chinese(c.source), c.expected) << c.source;
        // Takes the English source, not the translation, and is static, so the answer doesn't
        // depend on the chosen language.
        EXPECT_EQ(WorkbenchLocalization::isSystemText(c.source), c.systemText) << c.source;
    }
}

}  // namespace
