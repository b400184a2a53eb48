// The session search over 500 persistent agent sessions, each with a full transcript (120 entries and
// 64,000 characters of entry text, the transcript's limits): what the session-history search costs each
// time it is read. Queries: a blank box (the ten most recent with their snippets), a common two-word
// query that most entries hold, a rare word that one session holds, and a word no session holds; then
// the common query over text that is not plain ASCII (accents and Chinese), which lower-cases through ICU.
#include "sessions/ExternalSessionSearchIndex.hpp"

#include "foundation/Text.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tolvarine;

// Generates sessions from a list of twelve words and times searches over them. Each benchmark
// picks a word list, a query and a result limit, and all go through one shared timing loop. The
// session lists are static and built on first use, before that loop starts, so generating them is
// not timed and later benchmarks reuse them.
constexpr int sessionCount = 500;
constexpr int entriesPerSession = 120;
// Integer division gives 533, and 120 times that is 63,960, just under the limit.
constexpr std::size_t charactersPerEntry = 64'000 / entriesPerSession;

std::string entryText(const std::array<std::string_view, 12>& words, int session, int entry) {
    std::string text;
    // The loop ends once the text has 517 characters or more; the 16 held back leave room for the
    // last word and its separator. Counting graphemes keeps accented and Chinese text to the same
    // length as ASCII text, though it takes more bytes.
    for (int word = 0; graphemeCount(text) < charactersPerEntry - 16; ++word) {
        // Walks the list in order from a shifting start: session 1, entry 2 begins at 13 % 12 = 1,
        // "the". An entry is long enough to go round the list several times, so it holds all
        // twelve words.
        text += words[static_cast<std::size_t>(session * 7 + entry * 3 + word) % words.size()];
        text += word % 11 == 10 ? "\n" : " ";
    }
    if (session == 321 && entry == 60) text += " zebracorn";
    return text;
}

std::vector<ExternalAgentSession> searchableSessions(const std::array<std::string_view, 12>& words) {
    const Date start = currentDate();
    SystemClock clock;
    std::vector<ExternalAgentSession> sessions;
    sessions.reserve(sessionCount);
    for (int index = 0; index < sessionCount; ++index) {
        // Session 0 is the newest and each next one is a minute older, so no two tie on their
        // update time.
        const Date updated = start - std::chrono::minutes(index);
        ExternalAgentSession session(Uuid::random(), Uuid::random(), std::nullopt, std::nullopt,
                                     "Agent " + std::to_string(index), AgentRole::implementer,
                                     "/home/dev/projects/app-" + std::to_string(index % 20), std::nullopt,
                                     "thread-" + std::to_string(index), std::nullopt, 1, updated, updated, clock);
        session.transcript.status = CodexAppServerTranscriptStatus::completed;
        for (int entry = 0; entry < entriesPerSession; ++entry) {
            session.transcript.entries.push_back({Uuid::random(), CodexAppServerTranscriptEntryKind::assistant,
                                                  entryText(words, index, entry), updated});
        }
        sessions.push_back(std::move(session));
    }
    return sessions;
}

const std::array<std::string_view, 12> asciiWords = {"fix",    "the",  "login",  "handler", "retries", "upload",
                                                     "tests:", "then", "review", "Config",  "parser",  "page"};
// "fix" and "login" stand at the same positions as in the ASCII list, so the common query meets
// them equally often per round of the list.
const std::array<std::string_view, 12> mixedWords = {
    "fix",    "the",          "login",  "d\u00e9j\u00e0", "\u767b\u5f55", "tests", "r\u00e9sum\u00e9",
    "upload", "\u9875\u9762", "Config", "na\u00efve",     "page"};

void searchSessions(benchmark::State& state, const std::vector<ExternalAgentSession>& sessions, std::string_view query,
                    std::ptrdiff_t limit) {
    const ExternalSessionSearchIndex index;
    std::size_t found = 0;
    for (auto _ : state) {
        auto results = index.search(query, sessions, limit, 500);
        found = results.size();
        benchmark::DoNotOptimize(results.data());
    }
    // The count from the last iteration, shown so that a query matching more or fewer sessions
    // than intended is noticed.
    state.counters["results"] = static_cast<double>(found);
    // Items are the sessions searched, not the results returned, so rates compare between queries.
    state.SetItemsProcessed(state.iterations() * sessionCount);
}

const std::vector<ExternalAgentSession>& asciiSessions() {
    static const auto sessions = searchableSessions(asciiWords);
    return sessions;
}

const std::vector<ExternalAgentSession>& mixedSessions() {
    static const auto sessions = searchableSessions(mixedWords);
    return sessions;
}

void BM_BlankQuery(benchmark::State& state) {
    searchSessions(state, asciiSessions(), "", 10);
}
void BM_CommonQuery(benchmark::State& state) {
    searchSessions(state, asciiSessions(), "fix login", 24);
}
void BM_RareWord(benchmark::State& state) {
    searchSessions(state, asciiSessions(), "zebracorn", 24);
}
void BM_AbsentWord(benchmark::State& state) {
    searchSessions(state, asciiSessions(), "quasar", 24);
}
void BM_CommonQueryNonASCIIText(benchmark::State& state) {
    searchSessions(state, mixedSessions(), "fix login", 24);
}

BENCHMARK(BM_BlankQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RareWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbsentWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonQueryNonASCIIText)->Unit(benchmark::kMillisecond);

}  // namespace
