// Loading the multilingual Whisper tokenizer happens at every model load; encoding and
// decoding run on every window.
#include "Platform/Tokenizers/AutoTokenizer.hpp"
#include "TestSupport/FixtureTokenizer.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// Times three uses of one fixture tokenizer: loading it from its folder, encoding a page of text,
// and decoding that page's tokens. The folder path is resolved during static initialisation,
// before the benchmarks run. The encode and decode runs load their own tokenizer and prepare their
// input ahead of the timed loop, so the cost of loading shows up only in loadTokenizer.
const std::filesystem::path folder = testsupport::fixtureTokenizerFolder();

// About one printed page: 3,000 characters of mixed English and Polish prose.
std::string page() {
    const std::string paragraph =
        "The committee met on Tuesday to review the quarterly figures, and after a long discussion "
        "it agreed that the new schedule would start in March. Zażółć gęślą jaźń, powiedział ktoś "
        "z tyłu sali, i wszyscy się roześmiali. Nobody expected the meeting to last past noon. ";
    std::string text;
    // size() counts UTF-8 bytes, so accented letters count double; eleven whole copies of the
    // 279-byte paragraph give 3,069 bytes.
    while (text.size() < 3000) {
        text += paragraph;
    }
    return text;
}

void loadTokenizer(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::AutoTokenizer::fromFolder(folder, true));
    }
}
BENCHMARK(loadTokenizer)->Unit(benchmark::kMillisecond);

void encodePage(benchmark::State& state) {
    const auto tokenizer = platform::AutoTokenizer::fromFolder(folder, true);
    const auto text = page();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer->encode(text, false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(encodePage)->Unit(benchmark::kMicrosecond);

void decodePage(benchmark::State& state) {
    const auto tokenizer = platform::AutoTokenizer::fromFolder(folder, true);
    const auto tokens = tokenizer->encode(page(), false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer->decode(tokens));
    }
    // Items are tokens here, so the rate is tokens per second, where encodePage reports bytes of
    // text.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens.size()));
}
BENCHMARK(decodePage)->Unit(benchmark::kMicrosecond);

} // namespace
