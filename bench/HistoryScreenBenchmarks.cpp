// The History and Insights screens over 100,000 dictation records, as a user meets them: opening
// the History screen (the load on the pool, then the first paint on the main thread), one search
// keystroke (the scan on the pool, then the repaint), and the Insights screen's statistics. The
// main-thread share of each is reported separately: it is what could stall the interface.
#include "Platform/AppKit/InMemoryPasteboard.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellMac/UI/History/HistoryList.hpp"
#include "TarnwellMac/UI/History/HistoryViewModel.hpp"
#include "TarnwellMac/UI/History/MacHistoryView.hpp"
#include "TarnwellStorage/DatabaseManager.hpp"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnwell::DatabaseManager;
using tarnwell::TranscriptionRecord;
using Stopwatch = std::chrono::steady_clock;

constexpr int recordCount = 100'000;
const TranscriptionRecord::Date start{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};

// Dictations of 8 to 40 words drawn from a mixed English and Russian vocabulary, so that a search
// finds some records and not others.
TranscriptionRecord dictation(int number, std::mt19937& random)
{
    static const std::array<const char*, 24> words = {"meeting", "budget", "review", "travel", "plan",     "quarterly",
                                                      "report",  "draft",  "email",  "client", "deadline", "Monday",
                                                      "invoice", "design", "team",   "follow", "привет",   "встреча",
                                                      "отчёт",   "бюджет", "письмо", "проект", "завтра",   "Straße"};
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> length(8, 40);
    std::string text = "Note " + std::to_string(number);
    for (int word = length(random); word > 0; --word) {
        text += " ";
        text += words[pick(random)];
    }
    const auto created = start + std::chrono::seconds(number * 300LL);
    return {
        .id =
            "00000000-0000-4000-8000-" + std::string(12 - std::to_string(number).size(), '0') + std::to_string(number),
        .rawText = text,
        .normalizedText = text,
        .confidence = (number % 100) / 100.0,
        .confidenceLevel = number % 5 == 0 ? "swipe" : "silent",
        .label = "accepted",
        .detectedLanguage = number % 3 == 0 ? "ru" : "en",
        .audioDurationMs = 4200,
        .inferenceTimeMs = 310,
        .groqNormalizedText = text,
        .groqStatus = tarnwell::GroqStatus::normalized,
        .syncStatus = tarnwell::SyncStatus::uploaded,
        .createdAt = created,
        .updatedAt = created,
    };
}

struct History {
    platform::TemporaryDirectory folder{"history-screen-bench"};
    platform::ManualClock clock{start};
    std::shared_ptr<DatabaseManager> db;

    History()
    {
        db = std::make_shared<DatabaseManager>((folder.path() / "history.sqlite").string(), clock);
        std::mt19937 random(7);
        std::vector<TranscriptionRecord> page;
        for (int number = 0; number < recordCount; ++number) {
            page.push_back(dictation(number, random));
            if (page.size() == 1000) {
                db->insertPulled(page);
                page.clear();
            }
        }
    }

    static History& shared()
    {
        static History history;
        return history;
    }
};

QApplication& application()
{
    static int argc = 1;
    static char name[] = "history-screen-bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// One History screen in a window the size of the main window's detail column, its loads on the
// runtime's pool and its state on a main executor that this thread runs.
struct Screen {
    platform::ManualExecutor main;
    platform::NotificationCenter notifications;
    platform::InMemoryPasteboard pasteboard;
    tarnwell::RecordPurgeQueue purges{platform::ThreadPool::shared(), platform::SystemClock::shared(), notifications};
    std::shared_ptr<tarnwell::HistoryViewModel> model;
    std::unique_ptr<tarnwell::MacHistoryView> view;
    double mainSeconds = 0; // time spent running the main executor's work and painting

    Screen()
    {
        application();
        model = tarnwell::HistoryViewModel::make({.db = History::shared().db,
                                                  .mainExecutor = main,
                                                  .pool = platform::ThreadPool::shared(),
                                                  .notifications = notifications,
                                                  .pasteboard = pasteboard,
                                                  .purges = purges});
    }

    // Runs main-executor work until `done`, timing only the work itself, then paints once.
    template <class Done>
    void runMainUntil(Done done)
    {
        while (!done()) {
            main.runUntil([&] { return done() || main.pending() > 0; });
            const auto began = Stopwatch::now();
            main.runUntilIdle();
            mainSeconds += std::chrono::duration<double>(Stopwatch::now() - began).count();
        }
        const auto began = Stopwatch::now();
        view->repaint();
        QApplication::processEvents();
        mainSeconds += std::chrono::duration<double>(Stopwatch::now() - began).count();
    }

    void open()
    {
        const auto began = Stopwatch::now();
        view = std::make_unique<tarnwell::MacHistoryView>(model);
        view->resize(900, 600);
        view->show();
        mainSeconds += std::chrono::duration<double>(Stopwatch::now() - began).count();
        runMainUntil([&] { return !model->isLoading.get(); });
    }
};

void BM_HistoryOpenAndFirstPaint(benchmark::State& state)
{
    History::shared();
    // Qt's one-time start (fonts, style) is not the screen's cost.
    Screen().open();
    double mainSeconds = 0;
    for (auto _ : state) {
        Screen screen;
        screen.open();
        mainSeconds += screen.mainSeconds;
        benchmark::DoNotOptimize(screen.model->list.get().size());
    }
    state.counters["main_ms"] = benchmark::Counter(mainSeconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HistoryOpenAndFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HistorySearchKeystroke(benchmark::State& state)
{
    Screen screen;
    screen.open();
    // Typing "бюд" then "meet" then clearing: each step is one keystroke's full round trip.
    const std::array<std::string, 6> texts = {"б", "бю", "бюд", "m", "meet", ""};
    std::size_t next = 0;
    screen.mainSeconds = 0;
    for (auto _ : state) {
        const std::string& text = texts[next++ % texts.size()];
        const auto began = Stopwatch::now();
        screen.model->setSearchText(text);
        screen.mainSeconds += std::chrono::duration<double>(Stopwatch::now() - began).count();
        screen.runMainUntil([&] { return screen.model->list.get().searchText() == text; });
    }
    state.counters["main_ms"] = benchmark::Counter(screen.mainSeconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HistorySearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pool's share of a keystroke: matching one text against every record's key.
void BM_FilterHundredThousand(benchmark::State& state)
{
    const auto snapshot =
        std::make_shared<const tarnwell::HistorySnapshot>(tarnwell::HistorySnapshot::load(*History::shared().db));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnwell::HistoryList::filter(snapshot, "бюд").size());
    }
}
BENCHMARK(BM_FilterHundredThousand)->Unit(benchmark::kMillisecond);

// The Insights screen's four statistics, read on the pool when the screen appears.
void BM_InsightsStatistics(benchmark::State& state)
{
    const DatabaseManager& db = *History::shared().db;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.count());
        benchmark::DoNotOptimize(db.averageConfidence());
        benchmark::DoNotOptimize(db.correctionRate());
        benchmark::DoNotOptimize(db.unsyncedCount());
    }
}
BENCHMARK(BM_InsightsStatistics)->Unit(benchmark::kMillisecond);

} // namespace
