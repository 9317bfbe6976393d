#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "BrackenCore/Describe.hpp"
#include "BrackenCore/Logging.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

using bracken::describe;
using bracken::Logging;
using platform::AudioDeviceID;
using platform::AudioInputEngine;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

constexpr std::size_t kArrayChunkSize = 1024;

std::string describeEntry(const AudioProcessor::EnergyEntry& entry)
{
    return "(rel: " + describe(entry.rel) + ", avg: " + describe(entry.avg) + ", max: " + describe(entry.max) +
           ", min: " + describe(entry.min) + ")";
}

// The first channel of a buffer that needs no conversion.
std::vector<float> firstChannel(const AVAudioPCMBuffer& buffer)
{
    std::vector<float> samples(buffer.frameLength());
    const std::uint32_t stride = buffer.stride();
    const auto data = buffer.floatChannelData(0);
    for (std::size_t f = 0; f < samples.size(); ++f) samples[f] = data[f * stride];
    return samples;
}

} // namespace

AudioProcessor::AudioProcessor(AudioCaptureSystem captureSystem) : captureSystem_(std::move(captureSystem)) {}

AudioProcessor::~AudioProcessor() { stopRecording(); }

std::vector<float> AudioProcessor::audioSamples() const
{
    const std::scoped_lock lock(captureMutex_);
    return samples_;
}

std::vector<AudioProcessor::EnergyEntry> AudioProcessor::audioEnergy() const
{
    const std::scoped_lock lock(captureMutex_);
    return energy_;
}

std::vector<float> AudioProcessor::relativeEnergy() const
{
    const std::scoped_lock lock(captureMutex_);
    std::vector<float> relative(energy_.size());
    std::transform(energy_.begin(), energy_.end(), relative.begin(), [](const EnergyEntry& entry) { return entry.rel; });
    return relative;
}

void AudioProcessor::purgeAudioSamples(std::int64_t keepingLast)
{
    if (keepingLast < 0) return;
    const std::scoped_lock lock(captureMutex_);
    const auto keep = static_cast<std::uint64_t>(keepingLast);
    if (samples_.size() <= keep) return;
    samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(keep));
}

void AudioProcessor::setRelativeEnergyWindow(int window) { relativeEnergyWindow_ = std::max(window, 1); }

void AudioProcessor::setMinBufferLength(int frames) { minBufferLength_ = std::max(frames, 1); }

void AudioProcessor::setAudioBufferCallback(BufferCallback callback)
{
    const std::scoped_lock lock(captureMutex_);
    bufferCallback_ = std::move(callback);
}

// MARK: Engine set-up

AudioProcessor::Engine AudioProcessor::setupEngine(std::optional<AudioDeviceID> inputDeviceID)
{
    Engine engine = captureSystem_.makeEngine ? captureSystem_.makeEngine() : nullptr;
    if (!engine) throw WhisperError::microphoneUnavailable("No audio input engine is available");
    if (inputDeviceID) assignAudioInput(*engine, *inputDeviceID);

    const std::optional<AVAudioFormat> hardwareFormat = engine->inputFormat(AudioInputEngine::inputBus);
    const std::optional<AVAudioFormat> nodeFormat =
        hardwareFormat ? AVAudioFormat::standard(hardwareFormat->sampleRate(), hardwareFormat->channelCount())
                       : std::nullopt;
    if (!nodeFormat) throw WhisperError::audioProcessingFailed("Failed to create node format");
    const std::optional<AVAudioFormat> desiredFormat = AVAudioFormat::standard(captureSampleRate, 1);
    if (!desiredFormat) throw WhisperError::audioProcessingFailed("Failed to create desired format");
    // One converter per engine, so the resampler's state runs on from one buffer to the next.
    std::shared_ptr<platform::AVAudioConverter> converter = platform::AVAudioConverter::make(*nodeFormat, *desiredFormat);
    if (!converter) throw WhisperError::audioProcessingFailed("Failed to create audio converter");

    // The tap may use `this`: the processor removes it before it goes.
    auto tap = [this, converter](const std::shared_ptr<const AVAudioPCMBuffer>& buffer) {
        onTapBuffer(buffer, *converter);
    };
    if (auto error = engine->installTap(AudioInputEngine::inputBus, static_cast<std::uint32_t>(minBufferLength_.load()),
                                        *nodeFormat, std::move(tap))) {
        throw *error;
    }
    engine->prepare();
    if (auto error = engine->start()) {
        tearDown(*engine);
        throw *error;
    }
    return engine;
}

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
    engine.removeTap(AudioInputEngine::inputBus);
    engine.stop();
    engine.reset();
}

// MARK: The tap

void AudioProcessor::onTapBuffer(const ConstBuffer& buffer, platform::AVAudioConverter& converter)
{
    std::vector<float> samples;
    if (buffer->format().sampleRate() != captureSampleRate) {
        try {
            const Buffer converted = resampleBuffer(buffer, converter);
            samples = convertBufferToArray(*converted, kArrayChunkSize);
        } catch (const std::exception& error) {
            Logging::error(std::string("Failed to resample buffer: ") + error.what());
            return;
        }
    } else {
        samples = firstChannel(*buffer);
    }
    suppressInputIfNeeded(samples);
    processBuffer(std::move(samples));
}

void AudioProcessor::suppressInputIfNeeded(std::vector<float>& samples) const
{
    if (isInputSuppressed_) std::fill(samples.begin(), samples.end(), 0.0f);
}

void AudioProcessor::processBuffer(std::vector<float> samples)
{
    const Energy energy = calculateEnergy(samples);
    EnergyEntry entry;
    BufferCallback callback;
    std::size_t total = 0;
    {
        const std::scoped_lock lock(captureMutex_);
        samples_.insert(samples_.end(), samples.begin(), samples.end());
        // The quietest recent buffer is the reference; none yet gives a relative energy of 0.
        const std::size_t recent = std::min(energy_.size(), energyReferenceEntries);
        float reference = std::numeric_limits<float>::infinity();
        for (auto it = energy_.end() - static_cast<std::ptrdiff_t>(recent); it != energy_.end(); ++it) {
            reference = std::min(reference, it->avg);
        }
        entry = {.rel = calculateRelativeEnergy(samples, reference),
                 .avg = energy.avg,
                 .max = energy.max,
                 .min = energy.min};
        energy_.push_back(entry);
        callback = bufferCallback_;
        total = samples_.size();
    }
    if (callback) callback(samples);
    const auto period = static_cast<std::size_t>(minBufferLength_) * static_cast<std::size_t>(relativeEnergyWindow_);
    if (total % period == 0) {
        Logging::debug("Current audio size: " + std::to_string(total) + " samples, most recent buffer: " +
                       std::to_string(samples.size()) + " samples, most recent energy: " + describeEntry(entry));
    }
}

// MARK: Control

void AudioProcessor::startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, BufferCallback callback)
{
    {
        const std::scoped_lock lock(captureMutex_);
        samples_.clear();
        energy_.clear();
    }
    Engine engine = setupEngine(inputDeviceID);
    // The old engine would otherwise go on feeding the new recording.
    if (audioEngine_) tearDown(*audioEngine_);
    audioEngine_ = std::move(engine);
    setAudioBufferCallback(std::move(callback));
    lastInputDevice_ = inputDeviceID;
}

void AudioProcessor::pauseRecording()
{
    if (audioEngine_) audioEngine_->pause();
}

void AudioProcessor::resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, BufferCallback callback)
{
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
    if (callback) setAudioBufferCallback(std::move(callback));
}

void AudioProcessor::stopRecording()
{
    if (!audioEngine_) return;
    tearDown(*audioEngine_);
    audioEngine_.reset();
}

bool AudioProcessor::isRecordingActive() const { return audioEngine_ && audioEngine_->isRunning(); }

// MARK: Permission and devices

platform::Task<bool> AudioProcessor::requestRecordPermission()
{
    const std::shared_ptr<platform::MicrophoneAuthorization> microphone = captureSystem_.microphone;
    if (!microphone) co_return true;
    using Status = platform::MicrophoneAuthorization::Status;
    switch (microphone->status()) {
    case Status::authorized:
        co_return true;
    case Status::notDetermined:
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
        if (!channels.ok() || channels.value() < 1) continue;
        const auto name = hardware.name(id);
        devices.push_back({.id = id, .name = name.ok() ? name.value() : std::string()});
    }
    return devices;
}

} // namespace quillon
