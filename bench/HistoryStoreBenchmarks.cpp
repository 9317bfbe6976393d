// The history store on a database of 100,000 dictation records. The views read on the main
// thread, and the table has no index besides its primary key, so every date or status query is a
// full scan: these show what that costs. Writes commit with synchronous=FULL, so they measure the
// disk's flush.
#include "Platform/Database/Database.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarnwell::DatabaseManager;
using tarnwell::TranscriptionRecord;

// Generates a table of numbered records in an on-disk database and times single inserts,
// single-row updates, date and status reads, an average, a full load and a text search on it. A
// record follows entirely from its number, so a benchmark can name a stored row by generating it
// again. Numbers below recordCount are loaded up front, and inserts continue from there. The
// benchmarks share one History, so what the insert and update runs write is still in the table for
// those that run after them.
constexpr int recordCount = 100'000;
const TranscriptionRecord::Date start{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};

// One dictation every five minutes or so; 1 in 100 still waits for the cloud, 1 in 200 failed.
TranscriptionRecord historyRecord(int number)
{
    // The LL suffix makes the product 64 bits wide; a 32-bit int would overflow from number
    // 7,158,279 on. Record 288 falls exactly one day after start.
    const auto created = start + std::chrono::seconds(number * 300LL);
    const std::string text =
        "Dictation number " + std::to_string(number) +
        " about the quarterly planning meeting, the budget review and the travel arrangements for next week.";
    // The id is padded to a fixed length, so number 42 ends in ten zeros and 42. Confidence cycles
    // from 0.00 to 0.99 every 100 records.
    TranscriptionRecord record{
        .id =
            "00000000-0000-4000-8000-" + std::string(12 - std::to_string(number).size(), '0') + std::to_string(number),
        .rawText = text,
        .normalizedText = text,
        .confidence = (number % 100) / 100.0,
        .confidenceLevel = "silent",
        .label = "accepted",
        .detectedLanguage = "en",
        .audioDurationMs = 4200,
        .inferenceTimeMs = 310,
        .groqText = text,
        .groqNormalizedText = text,
        .groqStatus = tarnwell::GroqStatus::normalized,
        .syncStatus = tarnwell::SyncStatus::uploaded,
        .createdAt = created,
        .updatedAt = created,
    };
    // Numbers ending in 07 lose both cloud texts: 7 and 207 are failed, 107 and 307 pending. The
    // preloaded table therefore holds 500 of each.
    if (number % 100 == 7) {
        record.groqText.reset();
        record.groqNormalizedText.reset();
        record.groqStatus = number % 200 == 7 ? tarnwell::GroqStatus::failed : tarnwell::GroqStatus::pending;
    }
    return record;
}

struct History {
    platform::TemporaryDirectory folder{"history-bench"};
    // Stands at 30,000,000 s after start, one interval past the newest preloaded record, so that
    // "the last week" covers the end of the table whatever the real date is.
    platform::ManualClock clock{start + std::chrono::seconds(recordCount * 300LL)};
    // Declared last so that it is destroyed first, before the folder that holds its database file.
    std::unique_ptr<DatabaseManager> manager;

    History()
    {
        manager = std::make_unique<DatabaseManager>((folder / "history.sqlite").string(), clock);
        std::vector<TranscriptionRecord> page;
        for (int number = 0; number < recordCount; ++number) {
            page.push_back(historyRecord(number));
            // Only full pages are written, so recordCount must stay a multiple of 1000 or the last
            // records would be missing.
            if (page.size() == 1000) {
                manager->insertPulled(page);
                page.clear();
            }
        }
    }

    // Built on the first call, which each benchmark makes before its timed loop, so loading the
    // table is not measured.
    static History& shared()
    {
        static History history;
        return history;
    }
};

void BM_InsertOneRecord(benchmark::State& state)
{
    auto& history = History::shared();
    int number = recordCount;
    for (auto _ : state) {
        history.manager->save(historyRecord(number++));
    }
}
BENCHMARK(BM_InsertOneRecord)->Unit(benchmark::kMillisecond);

void BM_UpdateCloudField(benchmark::State& state)
{
    auto& history = History::shared();
    int number = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 100,000, so the updates jump about the table and reach every
        // preloaded row once before repeating: 0, 7919, 15838, and at step 13 row 2947.
        const auto record = historyRecord((number++ * 7919) % recordCount);
        history.manager->updateGroqText(record.id, "cloud text");
    }
}
BENCHMARK(BM_UpdateCloudField)->Unit(benchmark::kMillisecond);

void BM_FetchNewest100(benchmark::State& state)
{
    auto& history = History::shared();
    for (auto _ : state) {
        auto records = history.manager->reader().read(
            [](platform::Database& db) { return TranscriptionRecord::orderedByDate().limit(100).fetchAll(db); });
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_FetchNewest100)->Unit(benchmark::kMillisecond);

void BM_FetchGroqPending(benchmark::State& state)
{
    auto& history = History::shared();
    // The retry pass: created within the last week, 20 at a time.
    const auto since = history.clock.wallNow() - std::chrono::seconds(604'800);
    for (auto _ : state) {
        // The week reaches back 2016 records, to number 97,984. Ten preloaded records in it are
        // pending, 98,107 to 99,907, fewer than the limit of 20.
        auto records = history.manager->fetchGroqPending(since, 20);
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_FetchGroqPending)->Unit(benchmark::kMillisecond);

void BM_AverageConfidence(benchmark::State& state)
{
    auto& history = History::shared();
    for (auto _ : state) {
        benchmark::DoNotOptimize(history.manager->averageConfidence());
    }
}
BENCHMARK(BM_AverageConfidence)->Unit(benchmark::kMillisecond);

// The history screen loads every record and filters the display texts as the user types.
void BM_FetchAll(benchmark::State& state)
{
    auto& history = History::shared();
    for (auto _ : state) {
        auto records = history.manager->fetchAll();
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_FetchAll)->Unit(benchmark::kMillisecond);

void BM_SearchByText(benchmark::State& state)
{
    // Loaded once before the loop, so only the filtering is timed.
    const auto records = History::shared().manager->fetchAll();
    for (auto _ : state) {
        std::size_t matches = 0;
        // Among the generated texts only number 4242 contains the phrase: the words on both sides
        // of the digits rule out 14242 and 42420. The capitals make a match depend on ignoring
        // case.
        for (const auto& record : records) {
            matches += platform::Text::containsIgnoringCase(record.displayText(), "NUMBER 4242 ABOUT") ? 1 : 0;
        }
        benchmark::DoNotOptimize(matches);
    }
}
BENCHMARK(BM_SearchByText)->Unit(benchmark::kMillisecond);

} // namespace
