// Folding 100,000 events of one long agent session into its transcript: streamed message and plan
// pieces between tool calls, so the transcript sits at its size limits for most of the run and most
// pieces merge into a long entry. Once with plain ASCII text and once with text that needs the
// grapheme iterator (accents, dashes, emoji), and once with text that speaks of tokens and passwords,
// whose words make the secret patterns run over what is streamed. The owner of a live session keeps a
// tally beside the transcript, as measured here.
#include "codex/CodexAppServerTranscript.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace tolvarine;

constexpr std::size_t eventCount = 100'000;

CodexAppServerEvent makeEvent(CodexAppServerEventKind kind, std::string text, Date at) {
    CodexAppServerEvent event;
    event.kind = kind;
    event.text = std::move(text);
    event.createdAt = at;
    return event;
}

// Rounds of 5,000 events: 4,000 message pieces (about 40,000 characters, so the message entry is cut
// to its last 24,000 for most of them), 900 plan pieces, then 50 tool calls started and completed.
// Two rounds exceed the 64,000-character total, so the oldest entries keep going as well.
std::vector<CodexAppServerEvent> sessionEvents(const std::array<std::string_view, 8>& words) {
    std::vector<CodexAppServerEvent> events;
    events.reserve(eventCount);
    const Date start = currentDate();
    for (std::size_t i = 0; i < eventCount; ++i) {
        const Date at = start + std::chrono::milliseconds(i);
        const auto phase = i % 5'000;
        std::string piece(words[i % words.size()]);
        if (phase < 4'000) {
            events.push_back(makeEvent(CodexAppServerEventKind::assistantDelta, std::move(piece), at));
        } else if (phase < 4'900) {
            events.push_back(makeEvent(CodexAppServerEventKind::planDelta, std::move(piece), at));
        } else if (phase % 2 == 0) {
            events.push_back(makeEvent(CodexAppServerEventKind::toolStarted, {}, at));
        } else {
            events.push_back(makeEvent(CodexAppServerEventKind::toolCompleted, {}, at));
        }
    }
    return events;
}

void fold(benchmark::State& state, const std::vector<CodexAppServerEvent>& events) {
    for (auto _ : state) {
        auto transcript = CodexAppServerTranscript::newSession(Uuid::random(), events.front().createdAt);
        TranscriptTally tally;
        for (const auto& event : events) transcript.apply(event, tally);
        benchmark::DoNotOptimize(transcript.entries.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}

void FoldAsciiSession(benchmark::State& state) {
    static const auto events = sessionEvents({"The retry ", "loop in ", "Uploader.swift ", "waits too ", "little; ",
                                              "raising the ", "backoff.\n", "Done. "});
    fold(state, events);
}

void FoldUnicodeSession(benchmark::State& state) {
    static const auto events = sessionEvents({"Der Upload ", "schlägt ", "fehl — ", "Zeitüberschreitung ", "nach 3 ",
                                              "Versuchen ", "\xF0\x9F\x91\x8D\n", "café. "});
    fold(state, events);
}

void FoldSessionNamingSecrets(benchmark::State& state) {
    static const auto events = sessionEvents({"The access ", "token expires ", "before the ", "password reset; ",
                                              "the secret ", "store keeps ", "the API key.\n", "Done. "});
    fold(state, events);
}

}  // namespace

BENCHMARK(FoldAsciiSession)->Unit(benchmark::kMillisecond);
BENCHMARK(FoldUnicodeSession)->Unit(benchmark::kMillisecond);
BENCHMARK(FoldSessionNamingSecrets)->Unit(benchmark::kMillisecond);
