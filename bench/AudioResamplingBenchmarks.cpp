// One hour of 48 kHz stereo down to 16 kHz mono, the way files and captured audio are converted.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Platform/Audio/AVAudioConverter.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"

namespace {

using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

constexpr double kInputRate = 48000;
constexpr std::uint32_t kPieceFrames = quillon::AudioProcessor::defaultMaxReadFrameSize;
constexpr double kPieceSeconds = kPieceFrames / kInputRate;
// Pieces in one hour, rounded up.
constexpr auto kPiecesPerHour = static_cast<benchmark::IterationCount>(3600 / kPieceSeconds + 1);

std::shared_ptr<AVAudioPCMBuffer> stereoPiece(std::uint32_t frames)
{
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(kInputRate, 2), frames);
    for (std::uint32_t c = 0; c < 2; ++c) {
        const auto samples = buffer->floatChannelData(c);
        for (std::uint32_t f = 0; f < frames; ++f) {
            samples[f] = 0.3f * static_cast<float>(std::sin(0.02 * (c + 1) * f)) + 0.01f * static_cast<float>(f % 7);
        }
    }
    buffer->setFrameLength(frames);
    return buffer;
}

void reportRealTime(benchmark::State& state, double secondsPerIteration)
{
    // Seconds of audio per second of wall time: the real-time factor.
    state.counters["xRealTime"] =
        benchmark::Counter(secondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The file path: each read piece folded to mono and resampled by a converter of its own.
void BM_FileHourFoldAndResample(benchmark::State& state)
{
    const auto piece = stereoPiece(kPieceFrames);
    const quillon::AudioInputConfig::ChannelMode mode = quillon::AudioInputConfig::SumChannels{};
    for (auto _ : state) {
        const auto mono = quillon::AudioProcessor::convertToMono(piece, mode);
        const auto converted = quillon::AudioProcessor::resampleAudio(mono, 16000, 1);
        benchmark::DoNotOptimize(converted->floatChannelData(0).data());
    }
    reportRealTime(state, kPieceSeconds);
}
BENCHMARK(BM_FileHourFoldAndResample)->Iterations(kPiecesPerHour)->Unit(benchmark::kMillisecond);

// The folding alone, for comparison with the whole file path.
void BM_FileHourFoldOnly(benchmark::State& state)
{
    const auto piece = stereoPiece(kPieceFrames);
    const quillon::AudioInputConfig::ChannelMode mode = quillon::AudioInputConfig::SumChannels{};
    for (auto _ : state) {
        const auto mono = quillon::AudioProcessor::convertToMono(piece, mode);
        benchmark::DoNotOptimize(mono->floatChannelData(0).data());
    }
    reportRealTime(state, kPieceSeconds);
}
BENCHMARK(BM_FileHourFoldOnly)->Iterations(kPiecesPerHour)->Unit(benchmark::kMillisecond);

// The capture path: one converter kept across 1600-frame stereo buffers, taking channel 0.
void BM_CaptureHourStreamingConverter(benchmark::State& state)
{
    constexpr std::uint32_t bufferFrames = 1600;
    constexpr double bufferSeconds = bufferFrames / kInputRate;
    const auto buffer = stereoPiece(bufferFrames);
    auto converter = platform::AVAudioConverter::make(buffer->format(), *AVAudioFormat::standard(16000, 1));
    for (auto _ : state) {
        const auto converted = quillon::AudioProcessor::resampleBuffer(buffer, *converter);
        benchmark::DoNotOptimize(converted->floatChannelData(0).data());
    }
    reportRealTime(state, bufferSeconds);
}
BENCHMARK(BM_CaptureHourStreamingConverter)
    ->Iterations(static_cast<benchmark::IterationCount>(3600 * kInputRate / 1600))
    ->Unit(benchmark::kMicrosecond);

// Common rates to 16 kHz mono, per second of audio.
void BM_ResampleOneSecond(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    auto input = AVAudioPCMBuffer::make(*AVAudioFormat::standard(rate, 1), static_cast<std::uint32_t>(rate));
    input->setFrameLength(static_cast<std::uint32_t>(rate));
    for (auto _ : state) {
        const auto converted = quillon::AudioProcessor::resampleAudio(input, 16000, 1);
        benchmark::DoNotOptimize(converted->floatChannelData(0).data());
    }
    reportRealTime(state, 1.0);
}
BENCHMARK(BM_ResampleOneSecond)->Arg(8000)->Arg(22050)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(22222);

} // namespace
