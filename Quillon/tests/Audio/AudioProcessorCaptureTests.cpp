/*
 * Exercises AudioProcessor's live capture against simulated hardware. The fixture supplies a
 * capture system whose factory records each engine it creates, and the tests push sample buffers
 * into the newest engine, then check the stored samples, energies, callbacks and engine state.
 * Streaming and permission tests run coroutines on a manual executor, so work advances when the
 * test asks for it. The cases cover conversion, pausing, switching devices, stopping, failed
 * starts, device listing and authorization.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Audio/FedAudioHardware.hpp"
#include "Platform/Audio/FedAudioInputEngine.hpp"
#include "Platform/Audio/ScriptedMicrophoneAuthorization.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/tests/Support/EngineLogCapture.hpp"
#include "Quillon/tests/Support/KeptInputEngine.hpp"
#include "Quillon/tests/Support/SpeechClips.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {
namespace {

using platform::AudioEngineError;
using platform::AVAudioFormat;
using platform::FedAudioDevice;
using platform::FedAudioHardware;
using platform::FedAudioInputEngine;

// Device ids need to differ from each other and from 11 and 12, which are used below for a device
// without input and one without a format.
constexpr platform::AudioDeviceID kBuiltIn = 7;
constexpr platform::AudioDeviceID kHeadset = 9;
constexpr std::size_t kTapFrames = 1600;

// Turns 16 kHz mono samples into samples at the given rate through the processor's own resampler,
// so a speech clip can be fed to a device running at 48 kHz.
std::vector<float> upsampled(const std::vector<float>& samples, double rate)
{
    auto buffer = platform::AVAudioPCMBuffer::make(*AVAudioFormat::standard(16000, 1),
                                                   static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0).begin());
    // The frame length marks how much of the buffer is valid, so it has to be set before
    // resampling for the copied samples to count.
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    const auto converted = AudioProcessor::resampleAudio(buffer, rate, 1);
    // The buffer's capacity can exceed its valid frames, so the span is cut to frameLength. The
    // samples are then copied out because the buffer goes away with this function.
    const auto data = converted->floatChannelData(0).first(converted->frameLength());
    return {data.begin(), data.end()};
}

float rms(const std::vector<float>& samples)
{
    return AudioProcessor::calculateAverageEnergy(samples);
}

// Matches by prefix, so a test can leave out the part of a line that varies, such as the size of
// the most recent buffer.
bool logged(const testing::EngineLogCapture& log, const std::string& prefix)
{
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

// A machine with a built-in microphone and a headset, both stereo, whose engines the test feeds.
class MicrophoneCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        hardware_->addDevice(device(kBuiltIn, "Built-in Microphone", 48000));
        hardware_->addDevice(device(kHeadset, "Headset", 16000));
        hardware_->addDevice({.id = 11, .name = "Speakers", .inputChannels = 0, .format = std::nullopt});
        // Recordings started without a device id are expected on the built-in microphone at 48
        // kHz, and so go through conversion; those on the headset at 16 kHz do not.
        hardware_->changeDefaultInputDevice(kBuiltIn);
    }

    static FedAudioDevice device(platform::AudioDeviceID id, std::string name, double rate)
    {
        return {.id = id, .name = std::move(name), .inputChannels = 2, .format = AVAudioFormat::standard(rate, 2)};
    }

    // The factory captures this and uses the fixture's members, so a processor built from this
    // system must not create engines after the fixture is gone.
    AudioCaptureSystem system()
    {
        return {.makeEngine =
                    [this] {
                        auto engine = std::make_shared<FedAudioInputEngine>(hardware_, center_);
                        // The exchange empties the queue, so scripted failures go to the next
                        // engine created and later ones start normally.
                        engine->failNextStarts(std::exchange(startFailures_, {}));
                        engines_.push_back(engine);
                        // The processor owns just a wrapper. The engine itself is shared with
                        // engines_, so a test can still inspect it after the processor has let go.
                        return std::make_unique<testing::KeptInputEngine>(engine);
                    },
                .hardware = hardware_,
                .microphone = nullptr};
    }

    // Plays `samples` into the newest engine in tap-sized buffers; the number of buffers taken.
    std::size_t play(const std::vector<float>& samples, std::size_t frames = kTapFrames)
    {
        std::size_t taken = 0;
        // A trailing piece shorter than one buffer is not played: 4000 samples make two buffers of
        // 1600 and leave 800 out. Refused buffers are passed over without being counted.
        for (std::size_t at = 0; at + frames <= samples.size(); at += frames) {
            if (engines_.back()->pushSamples(std::span(samples).subspan(at, frames))) ++taken;
        }
        return taken;
    }

    // The engines are built from center_ and hardware_. Being declared later, engines_ is
    // destroyed before both.
    platform::NotificationCenter center_;
    std::shared_ptr<FedAudioHardware> hardware_ = std::make_shared<FedAudioHardware>();
    std::vector<std::shared_ptr<FedAudioInputEngine>> engines_;
    std::deque<AudioEngineError> startFailures_;
};

// Feeds real speech at the built-in microphone's rate and checks the callback sizes, stored
// samples and energies that come out of the conversion to 16 kHz.
TEST_F(MicrophoneCapture, SpeechAt48kHzIsConvertedTo533SamplesPerTapBuffer)
{
    if (!testing::speechClipsInstalled()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const std::vector<float> clip = testing::speechClip();
    AudioProcessor processor(system());
    std::vector<std::size_t> callbackSizes;
    processor.startRecordingLive(std::nullopt,
                                 [&](const std::vector<float>& samples) { callbackSizes.push_back(samples.size()); });
    ASSERT_EQ(engines_.back()->tapFrameCount(), kTapFrames);
    EXPECT_EQ(engines_.back()->tapFormat(), AVAudioFormat::standard(48000, 2));

    const std::size_t buffers = play(upsampled(clip, 48000));
    ASSERT_GT(buffers, 20u);
    // One callback per tap buffer, even for the first one, which comes out shorter.
    ASSERT_EQ(callbackSizes.size(), buffers);
    // The converter's filter delay shortens the first buffer; its state then runs on, so every
    // later 1600 frames give 533 samples (533.33, the remainder carried to the next buffer).
    EXPECT_GT(callbackSizes.front(), 400u);
    EXPECT_EQ(std::vector<std::size_t>(callbackSizes.begin() + 1, callbackSizes.end()),
              std::vector<std::size_t>(buffers - 1, 533));
    const std::vector<float> captured = processor.audioSamples();
    EXPECT_EQ(captured.size(), callbackSizes.front() + (buffers - 1) * 533);
    // The round trip through 48 kHz keeps the speech's level.
    const std::vector<float> original(clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(captured.size()));
    // Compares loudness rather than single samples, since resampling twice alters and delays them.
    // The original is cut to the captured length first, and 5 percent of difference is allowed.
    EXPECT_NEAR(rms(captured), rms(original), 0.05f * rms(original));

    const auto energy = processor.audioEnergy();
    ASSERT_EQ(energy.size(), buffers);
    // The first buffer has no earlier one to be measured against, so its relative energy is 0.
    EXPECT_EQ(energy.front().rel, 0.0f);
    EXPECT_TRUE(std::any_of(energy.begin(), energy.end(), [](const auto& entry) { return entry.rel > 0.3f; }))
        << "speech rises well above the quietest buffers";
    std::vector<float> rel(energy.size());
    std::transform(energy.begin(), energy.end(), rel.begin(), [](const auto& entry) { return entry.rel; });
    EXPECT_EQ(processor.relativeEnergy(), rel);
}

// At the headset's 16 kHz no conversion is needed, so the stored samples must equal the clip
// exactly and each energy entry can be recomputed from the matching slice.
TEST_F(MicrophoneCapture, SpeechAt16kHzIsStoredUnconvertedFromTheFirstChannel)
{
    if (!testing::speechClipsInstalled()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const std::vector<float> clip = testing::speechPassage();
    AudioProcessor processor(system());
    processor.startRecordingLive(kHeadset);

    testing::EngineLogCapture log;
    const std::size_t buffers = play(clip);
    // The size lines checked below fall at buffer 20 (32000 samples) and buffer 40 (64000), so the
    // passage must fill at least 40. The 48000 that must be missing would be buffer 30.
    ASSERT_GE(buffers, 40u);
    EXPECT_TRUE(logged(log, "Current audio size: 32000 samples, most recent buffer: 1600 samples"))
        << "a size line every 20 buffers of 1600 samples";
    EXPECT_TRUE(logged(log, "Current audio size: 64000 samples"));
    EXPECT_FALSE(logged(log, "Current audio size: 48000 samples")) << "and none between";
    const std::vector<float> captured = processor.audioSamples();
    ASSERT_EQ(captured.size(), buffers * kTapFrames);
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), clip.begin()));

    const auto energy = processor.audioEnergy();
    ASSERT_EQ(energy.size(), buffers);
    for (std::size_t k = 0; k < buffers; ++k) {
        const auto slice = std::span(clip).subspan(k * kTapFrames, kTapFrames);
        const AudioProcessor::Energy expected = AudioProcessor::calculateEnergy(slice);
        EXPECT_EQ((AudioProcessor::Energy{energy[k].avg, energy[k].max, energy[k].min}), expected) << "buffer " << k;
        // The reference is the quietest of the previous 20 buffers, so a buffer at or below it is 0.
        const std::size_t from = k < 20 ? 0 : k - 20;
        // Starting from infinity covers buffer 0, which has no predecessors. Buffer 5 looks at
        // buffers 0 to 4, and buffer 25 at 5 to 24.
        float quietest = INFINITY;
        for (std::size_t j = from; j < k; ++j) quietest = std::min(quietest, energy[j].avg);
        EXPECT_EQ(energy[k].rel, AudioProcessor::calculateRelativeEnergy(slice, quietest)) << "buffer " << k;
        if (energy[k].avg <= quietest) {
            EXPECT_EQ(energy[k].rel, 0.0f) << "buffer " << k;
        }
    }
}

// Reads the stream on a manual executor until it ends, collecting the arrays; the error it ended with, if any.
struct StreamReader {
    // Filled in while the coroutine runs, so a test can look at the progress between two runs of
    // the executor.
    std::vector<std::vector<float>> arrays;
    std::exception_ptr error;
    bool ended = false;

    // The coroutine keeps a reference to the stream and a pointer to the reader across
    // suspensions, so both have to stay alive until it has finished.
    static platform::Task<void> read(AudioSampleStream& stream, StreamReader* reader)
    {
        try {
            for (;;) {
                auto next = stream.next();
                std::optional<std::vector<float>> samples = co_await std::move(next);
                // An empty optional is the normal end of the stream; a failure arrives as an
                // exception instead. Either way ended is set afterwards, so error tells the two
                // apart.
                if (!samples) break;
                reader->arrays.push_back(std::move(*samples));
            }
        } catch (...) {
            reader->error = std::current_exception();
        }
        reader->ended = true;
    }
};

// Follows one streaming recording from a waiting listener through delivery to an explicit finish,
// then checks that the finish also shut down the engine.
TEST_F(MicrophoneCapture, StreamingRecordingYieldsEveryBufferUntilTheStreamEnds)
{
    if (!testing::speechClipsInstalled()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const std::vector<float> clip = testing::speechClip();
    AudioProcessor processor(system());
    auto [stream, continuation] = processor.startStreamingRecordingLive(kHeadset);
    platform::ManualExecutor executor;
    StreamReader reader;
    auto reading = platform::spawn(executor, StreamReader::read(stream, &reader));
    executor.runUntilIdle();
    EXPECT_TRUE(reader.arrays.empty()) << "the listener waits for the first buffer";

    // The executor does not run while the buffers are played, so the stream has to hold them until
    // the listener resumes on the next line.
    const std::size_t buffers = play(clip);
    executor.runUntilIdle();
    ASSERT_EQ(reader.arrays.size(), buffers);
    std::vector<float> streamed;
    for (const auto& array : reader.arrays) streamed.insert(streamed.end(), array.begin(), array.end());
    EXPECT_EQ(streamed, processor.audioSamples()) << "the stream carries exactly what the recording keeps";

    continuation.finish();
    executor.runUntilIdle();
    EXPECT_TRUE(reader.ended);
    EXPECT_FALSE(reader.error);
    EXPECT_FALSE(engines_.back()->isRunning()) << "the end of the stream stops the engine";
    EXPECT_FALSE(engines_.back()->hasTap());
    EXPECT_FALSE(continuation.yield({0.5f})) << "nothing is queued after the end";

    // The recording stays readable, and a later resume on the device records without the stream's callback.
    processor.resumeRecordingLive(kHeadset, {});
    // No samples were pushed after the resume, so an unchanged count shows that resuming keeps the
    // earlier recording, whereas a new start would clear it.
    EXPECT_EQ(processor.audioSamples().size(), buffers * kTapFrames);
}

// Covers three ways a stream and its recording part: the listener drops the stream, the engine
// fails to start, or the processor is destroyed first.
TEST_F(MicrophoneCapture, DroppingTheStreamStopsTheRecordingAndAFailedStartFinishesIt)
{
    AudioProcessor processor(system());
    {
        // The scope holds both the stream and its continuation, so leaving it destroys the two
        // together without any call to finish.
        auto streaming = processor.startStreamingRecordingLive(kHeadset);
        play(std::vector<float>(kTapFrames, 0.1f));
    }
    EXPECT_FALSE(engines_.back()->hasTap()) << "the listener went away: the recording stops";
    EXPECT_EQ(processor.audioSamples().size(), kTapFrames);

    // Has to be set before the start, because the engine factory picks the failures up when it
    // creates the engine.
    startFailures_ = {AudioEngineError(AudioEngineError::cannotStartRecording, "busy")};
    // The call itself must not throw here. The failure is kept in the stream and appears when the
    // listener first reads.
    auto [stream, continuation] = processor.startStreamingRecordingLive(kBuiltIn);
    platform::ManualExecutor executor;
    StreamReader reader;
    auto reading = platform::spawn(executor, StreamReader::read(stream, &reader));
    executor.runUntilIdle();
    ASSERT_TRUE(reader.ended);
    ASSERT_TRUE(reader.error) << "the start's error reaches the listener instead of the caller";
    EXPECT_THROW(std::rethrow_exception(reader.error), AudioEngineError);

    // A stream that outlives its processor ends without touching it.
    auto processorThatGoes = std::make_unique<AudioProcessor>(system());
    auto outliving = processorThatGoes->startStreamingRecordingLive(kHeadset);
    // Destroying the processor first means finish has no recorder left to stop. The call must
    // still work, and the engine's tap must be gone.
    processorThatGoes.reset();
    outliving.second.finish();
    EXPECT_FALSE(engines_.back()->hasTap());
}

// Suppression replaces the sample values but not their number: two buffers of 0.5 are stored as
// 3200 zeros, so the recording's timeline keeps advancing. The energy entries stay at their
// defaults.
TEST_F(MicrophoneCapture, SuppressedInputIsStoredAsSilenceOfTheCapturedLength)
{
    AudioProcessor processor(system());
    processor.startRecordingLive(kHeadset);
    processor.setInputSuppressed(true);
    play(std::vector<float>(kTapFrames * 2, 0.5f));
    EXPECT_EQ(processor.audioSamples(), std::vector<float>(kTapFrames * 2, 0.0f));
    for (const auto& entry : processor.audioEnergy()) EXPECT_EQ(entry, AudioProcessor::EnergyEntry{});
}

// Checks that samples, energies and the callback carry over a pause, first on the same engine and
// then across a switch to a device with another rate.
TEST_F(MicrophoneCapture, PauseAndResumeContinueTheRecordingOnTheSameOrAnotherDevice)
{
    AudioProcessor processor(system());
    processor.startRecordingLive();
    play(std::vector<float>(kTapFrames * 3, 0.1f));
    processor.pauseRecording();
    EXPECT_EQ(play(std::vector<float>(kTapFrames, 0.1f)), 0u) << "a paused engine delivers nothing";

    // Read after the refused buffer, which added nothing, so this is still the size reached by the
    // first three buffers.
    const std::size_t beforePause = processor.audioSamples().size();
    processor.resumeRecordingLive();
    ASSERT_EQ(engines_.size(), 1u) << "same device: the same engine starts again";
    play(std::vector<float>(kTapFrames * 3, 0.1f));
    // Counting 533 for each of the three buffers shows that the converter's state survived the
    // pause; a fresh converter would shorten its first buffer again.
    const std::size_t resumed = beforePause + 3 * 533u;
    EXPECT_EQ(processor.audioSamples().size(), resumed);

    std::size_t calls = 0;
    processor.resumeRecordingLive(kHeadset, [&](const std::vector<float>&) { ++calls; });
    ASSERT_EQ(engines_.size(), 2u) << "another device: a new engine";
    EXPECT_FALSE(engines_[0]->hasTap()) << "the old engine no longer feeds the recording";
    EXPECT_EQ(engines_[1]->inputDevice().value(), kHeadset);
    play(std::vector<float>(kTapFrames, 0.1f));
    // The headset needs no conversion, so its buffer adds the full 1600 samples to a recording
    // that so far held converted ones.
    EXPECT_EQ(processor.audioSamples().size(), resumed + kTapFrames);
    // Three buffers before the pause, three after it and one from the headset make seven; the
    // buffer refused during the pause left no entry.
    EXPECT_EQ(processor.audioEnergy().size(), 7u);
    EXPECT_EQ(calls, 1u);

    processor.pauseRecording();
    processor.resumeRecordingLive(kHeadset);
    EXPECT_EQ(engines_.size(), 2u) << "resuming on that device again restarts it";
    EXPECT_EQ(play(std::vector<float>(kTapFrames, 0.1f)), 1u);
    EXPECT_EQ(calls, 2u) << "an absent callback keeps the current one";
}

// Stopping must take the engine down yet leave the samples and energies readable. Clearing them is
// left to the next start.
TEST_F(MicrophoneCapture, StopEndsCaptureAndKeepsTheRecording)
{
    auto processor = std::make_unique<AudioProcessor>(system());
    processor->startRecordingLive(kHeadset);
    play(std::vector<float>(kTapFrames, 0.1f));
    processor->stopRecording();
    EXPECT_FALSE(engines_.back()->hasTap());
    EXPECT_FALSE(engines_.back()->isRunning());
    // A second stop must be harmless, so the sizes are checked after it.
    processor->stopRecording();
    EXPECT_EQ(processor->audioSamples().size(), kTapFrames);
    EXPECT_EQ(processor->audioEnergy().size(), 1u);

    processor->startRecordingLive(kHeadset);
    EXPECT_TRUE(processor->audioSamples().empty()) << "a new recording starts empty";
    const std::shared_ptr<FedAudioInputEngine> engine = engines_.back();
    // Destroying the processor without a stop has to remove the tap as well; the local pointer
    // keeps the engine alive for the check.
    processor.reset();
    EXPECT_FALSE(engine->hasTap()) << "a processor that goes stops its recording";
}

// A failed switch to another device must not disturb the recording in progress: the old engine
// still feeds it, and its own callback is still the one called.
TEST_F(MicrophoneCapture, AFailedStartLeavesTheRunningEngineAndCallbackAsTheyWere)
{
    AudioProcessor processor(system());
    std::size_t firstCalls = 0;
    processor.startRecordingLive(kHeadset, [&](const std::vector<float>&) { ++firstCalls; });
    const std::shared_ptr<FedAudioInputEngine> running = engines_.back();

    // The headset's engine already exists, so this failure reaches just the engine created for the
    // built-in microphone.
    startFailures_ = {AudioEngineError(AudioEngineError::cannotStartRecording, "busy")};
    EXPECT_THROW(processor.startRecordingLive(kBuiltIn, [](const std::vector<float>&) {}), AudioEngineError);
    EXPECT_FALSE(engines_.back()->hasTap()) << "the engine that failed is taken down";
    // Pushes straight into the earlier engine, because play would feed the newest one, which is
    // the one that failed.
    EXPECT_TRUE(running->pushSamples(std::vector<float>(kTapFrames, 0.1f)));
    EXPECT_EQ(firstCalls, 1u);
    EXPECT_EQ(processor.audioSamples().size(), kTapFrames) << "the start had emptied the lists";

    // The device is still the headset: resuming on it restarts the running engine.
    processor.resumeRecordingLive(kHeadset);
    // One start from the beginning of the test and one from the resume. A count of 1 would mean
    // that a new engine had taken over.
    EXPECT_EQ(running->startCount(), 2);
}

// Two causes lead to a WhisperError: a capture system with no engine factory, and a device that
// has an input channel but no format.
TEST_F(MicrophoneCapture, StartingWithoutAnInputFailsClearly)
{
    AudioProcessor withoutEngines(AudioCaptureSystem{});
    EXPECT_THROW(withoutEngines.startRecordingLive(), WhisperError);

    hardware_->addDevice({.id = 12, .name = "Broken", .inputChannels = 1, .format = std::nullopt});
    AudioProcessor processor(system());
    try {
        processor.startRecordingLive(12);
        FAIL() << "a device without a format cannot be recorded";
    } catch (const WhisperError& error) {
        // Compares with an error built by the same factory function, so the check does not depend
        // on how that function turns the message into its what() text.
        EXPECT_STREQ(error.what(), WhisperError::audioProcessingFailed("Failed to create node format").what());
    }
}

// The speakers added in SetUp have no input channels and must be missing from the list. Failing
// hardware calls then show that a lost name still lists the device, while a failed device query
// gives an empty list.
TEST_F(MicrophoneCapture, DevicesWithoutInputChannelsAreNotListed)
{
    EXPECT_EQ(AudioProcessor::getAudioDevices(*hardware_),
              (std::vector<AudioDevice>{{kBuiltIn, "Built-in Microphone"}, {kHeadset, "Headset"}}));

    hardware_->setFailure(FedAudioHardware::Call::name, -1);
    EXPECT_EQ(AudioProcessor::getAudioDevices(*hardware_), (std::vector<AudioDevice>{{kBuiltIn, ""}, {kHeadset, ""}}))
        << "a device without a name is listed with an empty one";

    // The capture is created before the failing call, so the line logged by that call is seen.
    testing::EngineLogCapture log;
    hardware_->setFailure(FedAudioHardware::Call::devices, -1);
    EXPECT_TRUE(AudioProcessor::getAudioDevices(*hardware_).empty());
    EXPECT_TRUE(logged(log, "Error: Unable to get the number of audio devices."));
}

// Runs each authorization status with a scripted answer, then the case where no authorization
// object is supplied.
TEST_F(MicrophoneCapture, PermissionFollowsTheAuthorization)
{
    struct Case {
        platform::MicrophoneAuthorization::Status status;
        bool grants;
        bool expected;
        const char* reason;
    };
    using Status = platform::MicrophoneAuthorization::Status;
    // Where the status alone decides, the scripted answer is the opposite of the expected result.
    // Asking would therefore give the wrong value and fail the case.
    const std::vector<Case> cases{
        {Status::authorized, false, true, "already allowed: nobody is asked"},
        {Status::notDetermined, true, true, "never asked: the user allows"},
        {Status::notDetermined, false, false, "never asked: the user refuses"},
        {Status::denied, true, false, "denied before"},
        {Status::restricted, true, false, "the system forbids asking"},
    };
    for (const Case& c : cases) {
        auto microphone = std::make_shared<platform::ScriptedMicrophoneAuthorization>();
        microphone->current = c.status;
        microphone->answer = c.grants ? Status::authorized : Status::denied;
        AudioCaptureSystem capture = system();
        capture.microphone = microphone;
        AudioProcessor processor(std::move(capture));
        platform::ManualExecutor executor;
        auto handle = platform::spawn(executor, processor.requestRecordPermission());
        executor.runUntilIdle();
        // Asserted before get, so a request still waiting for an answer fails with its reason and
        // no result is read.
        ASSERT_TRUE(handle.isDone()) << c.reason;
        EXPECT_EQ(handle.get(), c.expected) << c.reason;
    }
    // system() leaves the microphone authorization null, and with nobody to ask the request is
    // granted.
    AudioProcessor unrestricted(system());
    platform::ManualExecutor executor;
    auto handle = platform::spawn(executor, unrestricted.requestRecordPermission());
    executor.runUntilIdle();
    EXPECT_TRUE(handle.get()) << "without an authorization the microphone is open";
}

} // namespace
} // namespace quillon
