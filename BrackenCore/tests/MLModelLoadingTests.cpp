/*
 * Checks the loading interface through a small implementation that records its arguments. Each
 * load is a coroutine task that runs to completion on a manual executor, after which the test
 * inspects the record. The main point is that a call without a prewarm mode arrives as a full
 * load.
 */
#include "BrackenCore/MLModelLoading.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"

namespace bracken {
namespace {

// Notes each load; fails for a location named "broken".
class RecordingLoader final : public MLModelLoading {
public:
    using MLModelLoading::loadModel;

    struct Load {
        std::filesystem::path location;
        platform::MLComputeUnits computeUnits;
        bool prewarmMode;
    };
    // Empty means that nothing is loaded; unloading returns to that state.
    std::optional<Load> loaded;

    platform::Task<void> loadModel(std::filesystem::path location, platform::MLComputeUnits computeUnits,
                                   bool prewarmMode) override
    {
        // Throws before the record is touched, so a failed load leaves the earlier state as it
        // was. Inside a coroutine the exception is kept in the task.
        if (location.filename() == "broken") throw std::runtime_error("cannot read " + location.string());
        loaded = Load{std::move(location), computeUnits, prewarmMode};
        co_return;
    }
    void unloadModel() override { loaded.reset(); }
};

// Drives one task to its end and rethrows its exception through get, so EXPECT_THROW can wrap the
// whole call.
template <class T>
void run(platform::Task<T> task)
{
    platform::ManualExecutor executor;
    const auto handle = platform::spawn(executor, std::move(task));
    executor.runUntilIdle();
    handle.get();
}

TEST(MLModelLoading, LoadWithoutAPrewarmModeIsAFullLoad)
{
    RecordingLoader loader;
    // This shorter overload is visible only through the using declaration, since the override
    // would otherwise hide it.
    run(loader.loadModel("/models/TextDecoder.mlmodelc", platform::MLComputeUnits::cpuOnly));
    ASSERT_TRUE(loader.loaded);
    EXPECT_EQ(loader.loaded->location, "/models/TextDecoder.mlmodelc");
    EXPECT_EQ(loader.loaded->computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_FALSE(loader.loaded->prewarmMode);

    run(loader.loadModel("/models/AudioEncoder.mlmodelc", platform::MLComputeUnits::all, true));
    EXPECT_TRUE(loader.loaded->prewarmMode);
    loader.unloadModel();
    EXPECT_FALSE(loader.loaded);

    EXPECT_THROW(run(loader.loadModel("/models/broken", platform::MLComputeUnits::cpuOnly)), std::runtime_error);
    EXPECT_FALSE(loader.loaded);
}

} // namespace
} // namespace bracken
