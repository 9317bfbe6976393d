// Several runs on one facade at once, over a real micro model: the models load once although
// every run finds them unloaded, and the shared stages, tokenizer, progress and callbacks stay
// consistent. Meant for the ThreadSanitizer build.
#include "Quillon/tests/Facade/FacadeTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "Quillon/Core/Quillon.hpp"

namespace quillon::testing {
namespace {

// Counts the loads that actually start.
class CountingQuillon : public Quillon {
public:
    explicit CountingQuillon(QuillonConfig config) : Quillon(std::move(config)) {}

    void loadModels(bool prewarmMode) override
    {
        loads.fetch_add(1);
        Quillon::loadModels(prewarmMode);
    }

    std::atomic<int> loads{0};
};

TEST(FacadeConcurrency, RunsShareOneLoadAndTheStages)
{
    CountingQuillon quillon(
        QuillonConfig{.modelFolder = MicroModel::shared().variantFolder.string(), .load = false, .download = false});
    // Progress may arrive after the runs have returned, so what the callbacks touch is shared.
    struct Reports {
        std::mutex mutex;
        std::size_t progress = 0;
        std::size_t segments = 0;
    };
    const auto reports = std::make_shared<Reports>();
    quillon.setSegmentDiscoveryCallback([reports](const std::vector<TranscriptionSegment>&) {
        const std::lock_guard lock(reports->mutex);
        ++reports->segments;
    });
    const TranscriptionCallback callback = [reports](const TranscriptionProgress&) -> std::optional<bool> {
        const std::lock_guard lock(reports->mutex);
        ++reports->progress;
        return std::nullopt;
    };

    DecodingOptions options;
    options.concurrentWorkerCount = 0;
    options.temperatureFallbackCount = 0;
    options.sampleLength = 4;
    std::vector<std::vector<float>> arrays;
    for (int i = 0; i < 4; ++i) {
        arrays.emplace_back(8000 + 1000 * i, 0.01F * static_cast<float>(i));
    }

    const auto outcomes = quillon.transcribeWithResults(arrays, options, callback);

    ASSERT_EQ(outcomes.size(), 4U);
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.isSuccess());
        EXPECT_EQ(outcome.value().size(), 1U);
    }
    EXPECT_EQ(quillon.loads.load(), 1);
    EXPECT_EQ(quillon.modelState(), bracken::ModelState::loaded);
}

} // namespace
} // namespace quillon::testing
