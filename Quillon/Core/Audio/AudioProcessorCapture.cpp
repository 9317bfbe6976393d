/*
 * Live capture: builds an input engine, taps it, and turns each tapped buffer into 16 kHz mono
 * samples for the shared recording. Control calls build and replace the engine on the caller's
 * thread, while buffers arrive on the engine's thread and end in processBuffer, so the samples and
 * energies sit behind a lock and the engine pointer does not. A new engine is fully started before
 * the old one is torn down, so a failed set-up leaves the old one in place. Streaming adds a
 * second path in: the stream's end stops the recording through a shared presence record that the
 * destructor clears.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "BrackenCore/Logging.hpp"
#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

using bracken::Logging;
using platform::AudioDeviceID;
using platform::AudioInputEngine;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

constexpr std::size_t kArrayChunkSize = 1024;

// The first channel of a buffer that needs no conversion.
std::vector<float> firstChannel(const AVAudioPCMBuffer& buffer)
{
    // Sized by the frames actually filled. With a stride of 2, frames 0, 1 and 2 are read from
    // data[0], data[2] and data[4].
    std::vector<float> samples(buffer.frameLength());
    const std::uint32_t stride = buffer.stride();
    const auto data = buffer.floatChannelData(0);
    for (std::size_t f = 0; f < samples.size(); ++f) samples[f] = data[f * stride];
    return samples;
}

} // namespace

AudioProcessor::AudioProcessor(AudioCaptureSystem captureSystem)
    : captureSystem_(std::move(captureSystem)), presence_(std::make_shared<Presence>())
{
    presence_->processor = this;
}

AudioProcessor::~AudioProcessor()
{
    {
        // Taking the lock waits for a stream end already stopping the recording; one that comes
        // later finds null and returns. After this no other thread touches the engine through the
        // presence.
        const std::scoped_lock lock(presence_->mutex);
        presence_->processor = nullptr;
    }
    // The tap holds a raw `this`, so it has to be gone before the members are destroyed.
    stopRecording();
}

// MARK: Engine set-up

AudioProcessor::Engine AudioProcessor::setupEngine(std::optional<AudioDeviceID> inputDeviceID)
{
    Engine engine = captureSystem_.makeEngine ? captureSystem_.makeEngine() : nullptr;
    if (!engine) throw WhisperError::microphoneUnavailable("No audio input engine is available");
    // Selected before the format is read, since the format may differ from device to device.
    if (inputDeviceID) assignAudioInput(*engine, *inputDeviceID);

    const std::optional<AVAudioFormat> hardwareFormat = engine->inputFormat(AudioInputEngine::inputBus);
    const std::optional<AVAudioFormat> nodeFormat =
        hardwareFormat ? AVAudioFormat::standard(hardwareFormat->sampleRate(), hardwareFormat->channelCount())
                       : std::nullopt;
    if (!nodeFormat) throw WhisperError::audioProcessingFailed("Failed to create node format");
    const std::optional<AVAudioFormat> desiredFormat = AVAudioFormat::standard(platform::speechSampleRate, 1);
    if (!desiredFormat) throw WhisperError::audioProcessingFailed("Failed to create desired format");
    // One converter per engine, so the resampler's state runs on from one buffer to the next.
    std::shared_ptr<platform::AVAudioConverter> converter =
        platform::AVAudioConverter::make(*nodeFormat, *desiredFormat);
    if (!converter) throw WhisperError::audioProcessingFailed("Failed to create audio converter");

    // The tap may use `this`: the processor removes it before it goes.
    auto tap = [this, converter](const std::shared_ptr<const AVAudioPCMBuffer>& buffer) {
        onTapBuffer(buffer, *converter);
    };
    // A length of 0 or less asks for 1 frame; without the floor, -1 would become 4294967295 in the
    // unsigned cast.
    if (auto error = engine->installTap(AudioInputEngine::inputBus,
                                        static_cast<std::uint32_t>(std::max<std::int64_t>(minBufferLength(), 1)),
                                        *nodeFormat, std::move(tap))) {
        throw *error;
    }
    engine->prepare();
    if (auto error = engine->start()) {
        // The tap is already installed here, so it is removed before the engine is dropped and the
        // error thrown.
        tearDown(*engine);
        throw *error;
    }
    return engine;
}

// Neither failure throws: it is logged, and set-up goes on with the input the engine already has.
void AudioProcessor::assignAudioInput(AudioInputEngine& engine, AudioDeviceID inputDeviceID)
{
    if (!engine.canSelectInputDevice()) {
        Logging::error("Failed to access the audio unit of the input node.");
        return;
    }
    const platform::AudioStatus status = engine.setInputDevice(inputDeviceID);
    if (status == platform::audioNoError) {
        Logging::info("Successfully set input device.");
    } else {
        Logging::error("Error setting Audio Unit property: " + std::to_string(status));
    }
}

void AudioProcessor::tearDown(AudioInputEngine& engine)
{
    // The tap goes first, so no further buffers are delivered while the engine stops.
    engine.removeTap(AudioInputEngine::inputBus);
    engine.stop();
    engine.reset();
}

// MARK: The tap

void AudioProcessor::onTapBuffer(const ConstBuffer& buffer, platform::AVAudioConverter& converter)
{
    std::vector<float> samples;
    // The sample rate alone decides: a buffer already at 16 kHz skips the converter and gives its
    // first channel.
    if (buffer->format().sampleRate() != platform::speechSampleRate) {
        try {
            const Buffer converted = resampleBuffer(buffer, converter);
            samples = convertBufferToArray(*converted, kArrayChunkSize);
        } catch (const std::exception& error) {
            Logging::error(std::string("Failed to resample buffer: ") + error.what());
            // The failed buffer leaves neither samples nor an energy entry, and the next one is
            // handled as usual.
            return;
        }
    } else {
        samples = firstChannel(*buffer);
    }
    // Before processBuffer, so the kept samples, their energy and the callback all get the
    // silence.
    suppressInputIfNeeded(samples);
    processBuffer(samples);
}

// MARK: Control

void AudioProcessor::startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, BufferCallback callback)
{
    {
        // Cleared before set-up, because the new engine may deliver buffers as soon as it starts
        // and clearing later would lose them. The lock ends with this block, as processBuffer
        // needs the same data on the engine's thread.
        const std::scoped_lock lock(mutex_);
        audioSamples_.clear();
        audioEnergy_.clear();
    }
    Engine engine = setupEngine(inputDeviceID);
    // The old engine would otherwise go on feeding the new recording.
    if (audioEngine_) tearDown(*audioEngine_);
    audioEngine_ = std::move(engine);
    setAudioBufferCallback(std::move(callback));
    lastInputDevice_ = inputDeviceID;
}

std::pair<AudioSampleStream, AudioSampleStream::Continuation>
AudioProcessor::startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID)
{
    auto [stream, continuation] = AudioSampleStream::make();
    const AudioSampleStream::Continuation producer = continuation;
    // The handler holds the presence weakly, so an open stream does not keep it alive, and keeps
    // its mutex while stopping, so the processor cannot be destroyed midway.
    producer.onTermination([presence = std::weak_ptr(presence_)] {
        const std::shared_ptr<Presence> present = presence.lock();
        if (!present) return;
        const std::scoped_lock lock(present->mutex);
        if (!present->processor) return;
        present->processor->setAudioBufferCallback({});
        present->processor->stopRecording();
    });
    try {
        startRecordingLive(inputDeviceID, [producer](const std::vector<float>& samples) { producer.yield(samples); });
    } catch (...) {
        producer.finish(std::current_exception());
    }
    return {std::move(stream), std::move(continuation)};
}

void AudioProcessor::pauseRecording()
{
    if (audioEngine_) audioEngine_->pause();
}

void AudioProcessor::resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, BufferCallback callback)
{
    // An absent device equals only an absent one: after a start on device 7, resuming without a
    // device sets up a new engine on the default input. Samples and energies are not cleared on
    // either path.
    if (inputDeviceID == lastInputDevice_) {
        if (audioEngine_) {
            if (auto error = audioEngine_->start()) throw *error;
        }
    } else {
        Engine engine = setupEngine(inputDeviceID);
        if (audioEngine_) tearDown(*audioEngine_);
        audioEngine_ = std::move(engine);
        lastInputDevice_ = inputDeviceID;
    }
    // Reached only when nothing threw, so a failed resume keeps the old callback.
    if (callback) setAudioBufferCallback(std::move(callback));
}

void AudioProcessor::stopRecording()
{
    if (!audioEngine_) return;
    tearDown(*audioEngine_);
    // With the pointer empty, a repeated stop, such as the destructor's after a stream's end, does
    // nothing.
    audioEngine_.reset();
}

// MARK: Permission and devices

platform::Task<bool> AudioProcessor::requestRecordPermission()
{
    // A copy of its own keeps the authorization alive while the coroutine is suspended.
    const std::shared_ptr<platform::MicrophoneAuthorization> microphone = captureSystem_.microphone;
    if (!microphone) co_return true;
    using Status = platform::MicrophoneAuthorization::Status;
    switch (microphone->status()) {
    case Status::authorized:
        co_return true;
    case Status::notDetermined:
    case Status::unavailable: // asking again may find the sound server back
        co_return co_await microphone->requestAccess();
    case Status::restricted:
    case Status::denied:
        break;
    }
    Logging::error("Microphone access denied");
    co_return false;
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices(platform::AudioHardware& hardware)
{
    const auto ids = hardware.devices();
    if (!ids.ok()) {
        Logging::error("Error: Unable to get the number of audio devices.");
        return {};
    }
    std::vector<AudioDevice> devices;
    for (const AudioDeviceID id : ids.value()) {
        const auto channels = hardware.inputChannelCount(id);
        // An unreadable channel count skips just this device, while an unreadable name still lists
        // it.
        if (!channels.ok() || channels.value() < 1) continue;
        const auto name = hardware.name(id);
        devices.push_back({.id = id, .name = name.ok() ? name.value() : std::string()});
    }
    return devices;
}

} // namespace quillon
