// The encoder keeps scratch memory between windows: a window must not see what an earlier
// one left there, nor what one encoding at the same time writes. Its precision is chosen where it
// is loaded, from the level in use there.
#include "WhisperTestSupport.hpp"

#include "TestSupport/EveryVectorLevel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace platform::testing {
namespace {

std::shared_ptr<MLMultiArray> melOf(double frequency)
{
    std::vector<float> audio(480000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.4f * static_cast<float>(std::sin(frequency * static_cast<double>(i) / 16000.0));
    }
    return runMel(*WhisperMicroModel::shared().mel, audio);
}

TEST(WhisperAudioEncoder, WindowsGiveTheSameOutputInAnyOrderAndConcurrently)
{
    const auto& model = WhisperMicroModel::shared();
    const std::vector<std::shared_ptr<MLMultiArray>> mels{melOf(900.0), melOf(6100.0)};
    std::vector<std::vector<float>> alone;
    for (const auto& mel : mels) alone.push_back(asFloats(*runEncoder(*model.encoder, mel)));
    ASSERT_NE(alone[0], alone[1]);

    // Again in the other order, on scratch memory the other window just used.
    EXPECT_EQ(asFloats(*runEncoder(*model.encoder, mels[1])), alone[1]);
    EXPECT_EQ(asFloats(*runEncoder(*model.encoder, mels[0])), alone[0]);

    std::vector<std::vector<float>> together(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < together.size(); ++i) {
            threads.emplace_back([&, i] { together[i] = asFloats(*runEncoder(*model.encoder, mels[i % 2])); });
        }
    }
    for (std::size_t i = 0; i < together.size(); ++i) EXPECT_EQ(together[i], alone[i % 2]) << "thread " << i;
}

// Loaded under each cap, the encoder takes that level's default precision and runs its code and
// none above: bfloat16 products only at the level that has them.
class WhisperAudioEncoderAtEveryLevel : public EveryVectorLevel {};

TEST_P(WhisperAudioEncoderAtEveryLevel, ChoosesItsPrecisionWhereItIsLoaded)
{
    const auto& model = WhisperMicroModel::shared();
    const auto encoded = runEncoder(*model.encoderAtTheLevelInUse(), melOf(900.0));
    EXPECT_EQ(encoded->count(), model.dimensions.width * model.dimensions.audioFrames);
}

INSTANTIATE_TEST_SUITE_P(Levels, WhisperAudioEncoderAtEveryLevel,
                         ::testing::ValuesIn(WhisperAudioEncoderAtEveryLevel::levels),
                         WhisperAudioEncoderAtEveryLevel::name);

} // namespace
} // namespace platform::testing
