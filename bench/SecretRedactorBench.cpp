// Redaction throughput on a 1 MB text of mixed source code and prose with a few secrets in it.
#include "foundation/SecretRedactor.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string mixedText(std::size_t size, bool withSecrets = true) {
    const std::string pieces[] = {
        "func makeRequest(url: URL) async throws -> Data {\n    let (data, _) = try await session.data(from: url)\n    "
        "return data\n}\n",
        "The workbench gathers evidence at each stage and asks for explicit approvals before anything remote "
        "happens.\n",
        "const config = { retries: 3, timeoutMs: 1200, endpoint: \"https://example.invalid/v1\" };\n",
        "// TODO: the risk-assessment-for-the-quarterly-report path must stay readable\n",
        "if (status != 0) { log.error(\"command failed\", { exitCode: status, stderr: tail }); }\n",
        "Review notes: 中文说明也会出现在提交信息和文档里，检查当前项目并只输出建议。\n",
        "export OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwxyz0123456789\n",
        "Authorization: Bearer abcdefghijklmnopqrstuvwxyz.0123456789\n",
    };
    std::string text;
    text.reserve(size + 256);
    for (std::size_t i = 0; text.size() < size; ++i) {
        // Secrets are rare in real output: one line in about forty.
        const auto& piece = (withSecrets && i % 40 == 39) ? pieces[6 + (i / 40) % 2] : pieces[i % 6];
        text += piece;
    }
    return text;
}

void RedactMixedMegabyte(benchmark::State& state) {
    const tolvarine::SecretRedactor redactor;
    const auto text = mixedText(1 << 20);
    for (auto _ : state) {
        auto result = redactor.redact(text);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RedactMixedMegabyte)->Unit(benchmark::kMillisecond);

void RedactSecretFreeMegabyte(benchmark::State& state) {
    const tolvarine::SecretRedactor redactor;
    const auto text = mixedText(1 << 20, false);
    for (auto _ : state) {
        auto result = redactor.redact(text);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RedactSecretFreeMegabyte)->Unit(benchmark::kMillisecond);

void RedactShortLine(benchmark::State& state) {
    const tolvarine::SecretRedactor redactor;
    const std::string line = "git push failed: remote rejected the update (permission denied)";
    for (auto _ : state) {
        auto result = redactor.redact(line);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(RedactShortLine);

}  // namespace
