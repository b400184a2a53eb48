// The encrypted history and role routing: sealing and opening a 1 MB history (against bare AES-256-GCM
// with base64 of the same bytes), appending to a history at its limits (against re-measuring the whole
// conversation after every dropped turn), and resolving every role over a catalog with 100 endpoints.
#include "foundation/Base64.hpp"
#include "foundation/Crypto.hpp"
#include "models/CompatibleConversation.hpp"
#include "models/EncryptedConversationVault.hpp"
#include "models/ModelBindingResolver.hpp"
#include "models/ModelTargetCatalog.hpp"
#include "models/NativeOrchestratorAdapter.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tolvarine;

const Uuid session = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");

// Prose with code and some non-ASCII, as chat turns hold.
std::string chatText(std::size_t bytes, std::mt19937& random) {
    static const std::vector<std::string> words{"the",  "build", "fails",   "in",     "src/index.ts", "because",
                                                "café", "日志",  "\"key\"", "return", "{ x: 1 }",     "\n"};
    std::string text;
    while (text.size() < bytes) text += words[random() % words.size()] + " ";
    return text;
}

// About `bytes` of history in turns of about `turnBytes` each.
CompatibleConversation history(std::size_t bytes, std::size_t turnBytes = 25'000) {
    std::mt19937 random(1);
    CompatibleConversation conversation;
    const Date start = dateFromReferenceSeconds(787'000'000);
    for (std::size_t size = 0, i = 0; size < bytes; ++i) {
        CompatibleConversationTurn turn{Uuid::random(), chatText(turnBytes / 5, random),
                                        chatText(turnBytes * 4 / 5, random), start + std::chrono::seconds(i * 60)};
        size += CompatibleConversation::measuredByteCount(turn);
        conversation.turns.push_back(std::move(turn));
    }
    return conversation;
}

void BM_SealHistory1MB(benchmark::State& state) {
    const auto conversation = history(1 << 20);
    const EncryptedConversationVault vault(EncryptedConversationVault::randomKeyData());
    std::int64_t plaintext = 0;
    for (auto _ : state) {
        auto record = vault.seal(conversation, session);
        plaintext = record.plaintextByteCount;
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(state.iterations() * plaintext);
}
BENCHMARK(BM_SealHistory1MB)->Unit(benchmark::kMillisecond);

void BM_OpenHistory1MB(benchmark::State& state) {
    const EncryptedConversationVault vault(EncryptedConversationVault::randomKeyData());
    const auto record = vault.seal(history(1 << 20), session);
    for (auto _ : state) {
        auto opened = vault.open(record);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * record.plaintextByteCount);
}
BENCHMARK(BM_OpenHistory1MB)->Unit(benchmark::kMillisecond);

// The floor: the same plaintext bytes sealed and base64-encoded, then decoded and opened, no JSON.
void BM_ReferenceBareSealAndOpen1MB(benchmark::State& state) {
    const auto plaintext = json::dump(json::encode(history(1 << 20)));
    const Bytes key = EncryptedConversationVault::randomKeyData();
    for (auto _ : state) {
        const auto text = base64Encode(aesGcmSeal(key, byteSpan(plaintext), std::nullopt, byteSpan(session.text())));
        auto opened = aesGcmOpen(key, *base64DecodeStrict(text), byteSpan(session.text()));
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plaintext.size()));
}
BENCHMARK(BM_ReferenceBareSealAndOpen1MB)->Unit(benchmark::kMillisecond);

// A history at the largest byte limit (4 MiB in 83 turns of 50 KB, under the 100-turn limit): the new
// turn pushes out the oldest ones.
struct FullHistory {
    ProjectModelSettings settings = ProjectModelSettings::make(Uuid::random(), 100, 4'194'304, Date{});
    CompatibleConversation conversation = history(4'194'304 - 60'000, 50'000);
    CompatibleConversationTurn next{Uuid::random(), std::string(60'000, 'n'), "", currentDate()};
};

void BM_AppendToFullHistory(benchmark::State& state) {
    const FullHistory full;
    std::size_t kept = 0;
    for (auto _ : state) {
        auto appended = full.conversation.appending(full.next, full.settings);
        kept = appended.turns.size();
        benchmark::DoNotOptimize(appended);
    }
    state.counters["turnsBefore"] = static_cast<double>(full.conversation.turns.size());
    state.counters["turnsKept"] = static_cast<double>(kept);
}
BENCHMARK(BM_AppendToFullHistory)->Unit(benchmark::kMillisecond);

// The reference: the rule as written, measuring the whole conversation again after each dropped turn.
void BM_ReferenceRemeasureOnEveryDrop(benchmark::State& state) {
    const FullHistory full;
    const auto maximumBytes = static_cast<std::size_t>(full.settings.maximumConversationBytes);
    for (auto _ : state) {
        std::vector<CompatibleConversationTurn> turns = full.conversation.turns;
        turns.push_back(full.next);
        while (CompatibleConversation{turns}.measuredByteCount() > maximumBytes && turns.size() >= 2)
            turns.erase(turns.begin());
        benchmark::DoNotOptimize(turns);
    }
}
BENCHMARK(BM_ReferenceRemeasureOnEveryDrop)->Unit(benchmark::kMillisecond);

// Every role resolved once over the built-in routes and 100 registered endpoints, a third of them
// remote with a credential to look up.
void BM_ResolveAllRolesWith100Endpoints(benchmark::State& state) {
    std::vector<UserModelEndpoint> endpoints;
    for (int i = 0; i < 100; ++i) {
        const bool remote = i % 3 == 0;
        endpoints.push_back(UserModelEndpoint::make(
            {.id = Uuid::nameBased("endpoint " + std::to_string(i)),
             .provider = remote ? ModelProvider::openAI : ModelProvider::localOllamaCompatible,
             .displayName = "Endpoint " + std::to_string(i),
             .modelID = "model-" + std::to_string(i),
             .baseURL = remote ? "https://gateway" + std::to_string(i) + ".example.com" : "http://127.0.0.1:11434",
             .credentialEnv = remote ? std::optional<std::string>("GATEWAY_KEY") : std::nullopt}));
    }
    const auto targets = ModelTargetCatalog().targets(NativeOrchestratorAdapter().routes(endpoints), endpoints);
    const ModelBindingResolver resolver;
    const CredentialAvailability available = [](const SecretReference&) { return true; };
    std::vector<ModelBindingResolver::Candidates> candidates;
    const auto roles = allCases<AgentRole>();
    for (const auto role : roles) {
        const std::size_t index = static_cast<std::size_t>(role) * 13 % targets.size();
        candidates.push_back({.roleBinding = RoleModelBinding::make(Uuid::random(), role, targets[index].id, Date{})});
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < roles.size(); ++i) {
            auto binding = resolver.resolve(roles[i], targets, candidates[i], available);
            benchmark::DoNotOptimize(binding);
        }
    }
    state.counters["targets"] = static_cast<double>(targets.size());
}
BENCHMARK(BM_ResolveAllRolesWith100Endpoints)->Unit(benchmark::kMicrosecond);

// The catalog itself, rebuilt as the workbench does when routes refresh.
void BM_BuildCatalogWith100Endpoints(benchmark::State& state) {
    std::vector<UserModelEndpoint> endpoints;
    for (int i = 0; i < 100; ++i) {
        endpoints.push_back(UserModelEndpoint::make({.id = Uuid::nameBased(std::to_string(i)),
                                                     .provider = ModelProvider::openAI,
                                                     .displayName = "Endpoint " + std::to_string(i),
                                                     .modelID = "model",
                                                     .baseURL = "https://example.com"}));
    }
    for (auto _ : state) {
        auto targets = ModelTargetCatalog().targets(NativeOrchestratorAdapter().routes(endpoints), endpoints);
        benchmark::DoNotOptimize(targets);
    }
}
BENCHMARK(BM_BuildCatalogWith100Endpoints)->Unit(benchmark::kMicrosecond);

}  // namespace
