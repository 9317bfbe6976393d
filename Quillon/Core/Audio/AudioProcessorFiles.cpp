// The file and buffer operations of AudioProcessor.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "BrackenCore/Logging.hpp"
#include "Platform/Accelerate/Vdsp.hpp"
#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Runtime/WorkerPool.hpp"
#include "Quillon/Core/Audio/AudioProcessor.hpp"
#include "Quillon/Core/Audio/EnergyVAD.hpp"
#include "Quillon/Core/Audio/PCMBufferAppending.hpp"
#include "Quillon/Utilities/WhisperError.hpp"

namespace quillon {

namespace {

using bracken::describe;
using bracken::Logging;
using platform::AVAudioConverter;
using platform::AVAudioFile;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

// Reads audio files into mono float samples at the speech rate, and holds the channel mixing,
// sample-rate conversion and buffer-to-array steps that reading needs. Path-based loads check the
// path, open the file and go through the file-based loadAudio, which turns times into frames and
// either reads directly or resamples chunk by chunk. Each chunk is mixed to mono, converted, then
// appended to one output buffer. The resampleAudio overloads and convertToMono log a failure and
// return null, while the loaders and resampleBuffer throw WhisperError. The file's read position
// is shared state: it must be set before resampleAudio, which starts wherever the file stands.
constexpr double kSecondsPerPiece = 600;
// Affects how many samples are copied and cleared per step, not the resulting array.
constexpr std::size_t kArrayChunkSize = 1024;
// Floor for the divisor in sumChannels: silent channels give 0 / 0.0001 = 0 instead of 0 / 0,
// which would turn the mix into NaN.
constexpr float kSmallestMixPeak = 0.0001f;

// snprintf cuts the text at 63 characters plus the terminator, so a huge value is shortened rather
// than written past the array.
std::string twoDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The duration is frames divided by sampleRate, so both must describe the same audio: pass file
// frames with the file's rate and buffer frames with the buffer's rate.
std::string details(const char* label, double sampleRate, std::uint32_t channels, std::int64_t frames)
{
    return std::string(label) + " - Sample Rate: " + describe(sampleRate) +
           " Hz, Channel Count: " + describe(channels) + ", Frame Length: " + describe(frames) +
           ", Duration: " + describe(static_cast<double>(frames) / sampleRate) + "s";
}

// A time in seconds as a frame index at `rate`, truncated; rejects what is no place in a file.
std::int64_t frameAt(double seconds, double rate)
{
    // For example, 1.5 s at 44100 Hz is frame 66150, while 0.00001 s gives 0.441 and truncates to
    // frame 0. A NaN or infinite time stays non-finite here and is rejected below.
    const double frame = seconds * rate;
    if (!std::isfinite(frame) || frame < 0 || frame > static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        throw WhisperError::loadAudioFailed("Invalid audio time " + describe(seconds) + "s");
    }
    return static_cast<std::int64_t>(frame);
}

// Lets a missing file be reported with its path before it is opened. A directory passes this
// check, and std::filesystem::exists itself throws filesystem_error when the status cannot be
// determined.
void requireFile(const std::string& path)
{
    if (!std::filesystem::exists(path)) throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
}

// One channel of a float buffer over its frame length; interleaved samples are gathered into
// `scratch`.
std::span<const float> channelSamples(const AVAudioPCMBuffer& buffer, std::uint32_t channel,
                                      std::vector<float>& scratch)
{
    const std::size_t frames = buffer.frameLength();
    // Non-interleaved data is returned as a view into the buffer, with no copy and scratch
    // untouched. The interleaved result is a view of scratch instead, so it holds only until
    // scratch is next used or destroyed.
    if (!buffer.format().isInterleaved()) return buffer.floatChannelData(channel).first(frames);
    const auto samples = buffer.floatChannelData(0);
    const std::size_t stride = buffer.stride();
    scratch.resize(frames);
    // Interleaved frames lie stride samples apart: with a stride of 2, channel 1 of frame 3 is
    // samples[3 * 2 + 1], that is samples[7].
    for (std::size_t f = 0; f < frames; ++f) scratch[f] = samples[f * stride + channel];
    return scratch;
}

// No list and an empty list both mean all channels. Otherwise out-of-range entries are dropped and
// the rest keep their order and duplicates, so {0, 5, 0} on a stereo buffer gives {0, 0}. An empty
// result therefore means that a list was given and none of it fitted, or that there are no
// channels.
std::vector<std::uint32_t> chosenChannels(const std::optional<std::vector<int>>& list, std::uint32_t channelCount)
{
    std::vector<std::uint32_t> indices;
    if (!list || list->empty()) {
        for (std::uint32_t c = 0; c < channelCount; ++c) indices.push_back(c);
        return indices;
    }
    for (const int index : *list) {
        if (index >= 0 && static_cast<std::uint32_t>(index) < channelCount)
            indices.push_back(static_cast<std::uint32_t>(index));
    }
    return indices;
}

// Expects mono to be zeroed and as long as the buffer's frame length, because the channels are
// added onto what it already holds. A channel listed twice is added twice.
void sumChannels(const AVAudioPCMBuffer& buffer, const std::optional<std::vector<int>>& list, std::span<float> mono)
{
    std::vector<float> scratch;
    const std::vector<std::uint32_t> indices = chosenChannels(list, buffer.format().channelCount());
    if (indices.empty()) {
        platform::vDSP::mmov(channelSamples(buffer, 0, scratch), mono);
        Logging::debug("No valid channel indices provided, defaulting to first channel");
        return;
    }
    float peak = 0;
    for (const std::uint32_t index : indices) {
        const auto channel = channelSamples(buffer, index, scratch);
        peak = std::max(peak, platform::vDSP::maxmgv(channel));
        // The sum is built in place. One scratch serves all channels because each view is finished
        // with before the next channelSamples call overwrites it.
        platform::vDSP::vadd(mono, channel, mono);
    }
    // The mix keeps the loudest channel's peak instead of adding the channels' levels.
    const float scale = peak / std::max(platform::vDSP::maxmgv(mono), kSmallestMixPeak);
    // For channels {0.5, -0.2} and {0.5, -0.4} the sum is {1.0, -0.6} and the loudest channel peak
    // is 0.5, so the scale is 0.5 and the mix becomes {0.5, -0.3}.
    platform::vDSP::vsmul(mono, scale, mono);
}

} // namespace

// A default-constructed detector is made for each call, so no detector settings or state carry
// over from one call to the next.
std::vector<VoiceActivityDetector::IndexRange> AudioProcessor::calculateNonSilentChunks(std::span<const float> samples)
{
    return EnergyVAD().calculateActiveChunks(samples);
}

AudioProcessor::Buffer AudioProcessor::loadAudio(const std::string& fromPath, const ChannelMode& channelMode,
                                                 std::optional<double> startTime, std::optional<double> endTime,
                                                 std::optional<std::uint32_t> maxReadFrameSize)
{
    requireFile(fromPath);
    AVAudioFile file(fromPath, platform::AVAudioCommonFormat::pcmFormatFloat32, false);
    return loadAudio(file, channelMode, startTime, endTime, maxReadFrameSize);
}

AudioProcessor::Buffer AudioProcessor::loadAudio(AVAudioFile& fromFile, const ChannelMode& channelMode,
                                                 std::optional<double> startTime, std::optional<double> endTime,
                                                 std::optional<std::uint32_t> maxReadFrameSize)
{
    const double sampleRate = fromFile.fileFormat().sampleRate();
    const std::uint32_t channelCount = fromFile.fileFormat().channelCount();
    const std::int64_t length = fromFile.length();
    const std::int64_t startFrame = frameAt(startTime.value_or(0), sampleRate);
    // The end is clipped to the file but the start is not. In a 10 s file at 16000 Hz, a start of
    // 12 s is frame 192000 against an end of 160000, which the next check rejects. Equal start and
    // end pass, as a range of 0 frames.
    const std::int64_t endFrame = endTime ? std::min(length, frameAt(*endTime, sampleRate)) : length;
    if (endFrame < startFrame) {
        throw WhisperError::loadAudioFailed("Audio range starts at frame " + describe(startFrame) +
                                            ", after its end at frame " + describe(endFrame));
    }
    // Buffer frame counts are 32-bit, so a longer range would wrap in the cast below. At 48000 Hz
    // the limit is reached after about 24.8 hours.
    if (endFrame - startFrame > std::numeric_limits<std::uint32_t>::max()) {
        throw WhisperError::loadAudioFailed("Audio range of " + describe(endFrame - startFrame) +
                                            " frames is too long to load at once");
    }
    const auto frameCount = static_cast<std::uint32_t>(endFrame - startFrame);
    // Must come before both branches: the direct read and resampleAudio each begin at the file's
    // current position.
    fromFile.setFramePosition(startFrame);

    Buffer buffer;
    // A file already at the target rate with one channel needs no mixing or conversion, so it is
    // read in one go; channelMode and maxReadFrameSize have no effect on this path.
    if (sampleRate == platform::speechSampleRate && channelCount == 1) {
        buffer = AVAudioPCMBuffer::make(fromFile.processingFormat(), frameCount);
        if (!buffer) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
        try {
            fromFile.read(*buffer, frameCount);
        } catch (const std::exception& error) {
            throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
        }
    } else {
        // Errors inside resampleAudio arrive as null with the details already logged, and become
        // an exception here so that callers of loadAudio see one kind of failure.
        buffer = resampleAudio(fromFile, platform::speechSampleRate, 1, channelMode, frameCount,
                               maxReadFrameSize.value_or(defaultMaxReadFrameSize));
        if (!buffer) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }
    // Reports the whole file's length, not the requested range; the range shows up in the buffer
    // line that follows.
    Logging::debug(details("Audio source details", sampleRate, channelCount, length));
    Logging::debug(details("Audio buffer details", buffer->format().sampleRate(), buffer->format().channelCount(),
                           buffer->frameLength()));
    Logging::logCurrentMemoryUsage("After loadAudio function");
    return buffer;
}

// Reads long audio in pieces so that the full-rate data and its converted buffer exist for one
// piece at a time, while the samples collect in one array. Unlike loadAudio, a start at or past
// the end gives an empty array instead of an error.
std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& fromPath, const ChannelMode& channelMode,
                                                         std::optional<double> startTime, std::optional<double> endTime)
{
    requireFile(fromPath);
    AVAudioFile file(fromPath, platform::AVAudioCommonFormat::pcmFormatFloat32, false);
    const double duration = static_cast<double>(file.length()) / file.fileFormat().sampleRate();
    double start = startTime.value_or(0);
    const double end = std::min(duration, endTime.value_or(duration));
    std::vector<float> samples;
    while (start < end) {
        // A 1500 s file is read as 0 to 600, 600 to 1200 and 1200 to 1500 s. The next piece starts
        // from this same value, which truncates to the same frame, so neighbouring pieces neither
        // overlap nor leave a gap in the source.
        const double pieceEnd = std::min(end, start + kSecondsPerPiece);
        {
            // Each piece's buffers are released before the next is read.
            const Buffer piece = loadAudio(file, channelMode, start, pieceEnd);
            const std::vector<float> pieceSamples = convertBufferToArray(*piece, kArrayChunkSize);
            samples.insert(samples.end(), pieceSamples.begin(), pieceSamples.end());
        }
        start = pieceEnd;
    }
    return samples;
}

// Loads the paths in parallel and returns one outcome per path, in the order given. A path that
// fails carries its own exception and does not stop the others.
std::vector<Outcome<std::vector<float>>> AudioProcessor::loadAudio(const std::vector<std::string>& paths,
                                                                   const ChannelMode& channelMode)
{
    std::vector<std::optional<Outcome<std::vector<float>>>> slots(paths.size());
    // Each index writes its own slot, so the slots need no lock. The work must be complete when
    // this call returns, since the lambda refers to locals and the slots are dereferenced right
    // after.
    platform::WorkerPool::shared().parallelFor(paths.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            try {
                slots[i] = Outcome<std::vector<float>>::success(
                    loadAudioAsFloatArray(paths[i], channelMode, 0.0, std::nullopt));
            } catch (...) {
                // Catching everything keeps the exception inside the worker's loop, so the
                // remaining paths of the range are still loaded and this slot is filled.
                slots[i] = Outcome<std::vector<float>>::failure(std::current_exception());
            }
        }
    });
    std::vector<Outcome<std::vector<float>>> outcomes;
    outcomes.reserve(slots.size());
    for (auto& slot : slots) outcomes.push_back(std::move(*slot));
    return outcomes;
}

// Does its work on the calling thread and returns once the whole file is loaded, so a caller that
// must not block has to move the call elsewhere.
AudioProcessor::Buffer AudioProcessor::loadAudioAsync(const std::string& fromPath)
{
    return loadAudio(fromPath, AudioInputConfig::SumChannels{}, 0.0, std::nullopt, std::nullopt);
}

// Converts from the file's current position, for frameCount frames or up to the end of the file,
// using one read buffer again and again so that memory for source audio stays bounded by
// maxReadFrameSize.
AudioProcessor::Buffer AudioProcessor::resampleAudio(AVAudioFile& fromFile, double toSampleRate,
                                                     std::uint32_t channelCount, const ChannelMode& channelMode,
                                                     std::optional<std::uint32_t> frameCount,
                                                     std::uint32_t maxReadFrameSize)
{
    const double inputRate = fromFile.fileFormat().sampleRate();
    const std::int64_t startPosition = fromFile.framePosition();
    const std::int64_t frames = frameCount ? std::int64_t{*frameCount} : fromFile.length();
    // Clipped so that a count reaching beyond the file ends the loop at the last frame instead of
    // asking for more.
    const std::int64_t endPosition = std::min(startPosition + frames, fromFile.length());

    const auto outputFormat = AVAudioFormat::standard(toSampleRate, channelCount);
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    const double duration = static_cast<double>(frames) / inputRate;
    Logging::debug("Resampling " + twoDecimals(duration) + " seconds of audio");
    const double capacity = std::trunc(duration * toSampleRate);
    // A capacity beyond 32 bits is treated like a failed allocation, because casting it would not
    // give a usable size.
    const Buffer output = capacity <= std::numeric_limits<std::uint32_t>::max()
                              ? AVAudioPCMBuffer::make(*outputFormat, static_cast<std::uint32_t>(capacity))
                              : nullptr;
    if (!output) {
        Logging::error("Failed to create output buffer");
        return nullptr;
    }
    // A read size of 0 takes the error path here; in the loop it would ask for no frames.
    const Buffer readBuffer =
        maxReadFrameSize > 0 ? AVAudioPCMBuffer::make(fromFile.processingFormat(), maxReadFrameSize) : nullptr;
    if (!readBuffer) {
        Logging::error("Failed to create read buffer of " + describe(maxReadFrameSize) + " frames");
        return nullptr;
    }
    while (fromFile.framePosition() < endPosition) {
        const std::int64_t position = fromFile.framePosition();
        const std::int64_t toRead = std::min<std::int64_t>(endPosition - position, maxReadFrameSize);
        const std::int64_t nextPosition = position + toRead;
        Logging::debug("Resampling " + twoDecimals(static_cast<double>(position) / inputRate) + "s - " +
                       twoDecimals(static_cast<double>(nextPosition) / inputRate) + "s");
        try {
            fromFile.read(*readBuffer, static_cast<std::uint32_t>(toRead));
        } catch (const std::exception& error) {
            Logging::error(std::string("Error reading audio file: ") + error.what());
            return nullptr;
        }
        // A read that delivers nothing leaves the file position where it was, so going on could
        // repeat the same read without end.
        if (readBuffer->frameLength() == 0) {
            Logging::error("Error reading audio file: no frames at position " + describe(position));
            return nullptr;
        }
        // For a one-channel file this returns readBuffer itself, not a copy, so the chunk must be
        // converted and appended before the next read overwrites it.
        const Buffer mono = convertToMono(readBuffer, channelMode);
        if (!mono) {
            Logging::error("Failed to process audio channels");
            return nullptr;
        }
        const Buffer resampled = resampleAudio(mono, outputFormat->sampleRate(), outputFormat->channelCount());
        if (!resampled) {
            Logging::error("Failed to resample audio chunk");
            return nullptr;
        }
        if (!appendContents(*output, *resampled, 0, resampled->frameLength())) {
            Logging::error("Failed to append audio chunk");
            return nullptr;
        }
        if (nextPosition >= endPosition) break;
    }
    return output;
}

// Each call makes its own converter and marks the input as the last, so it converts the buffer as
// a complete stream and carries nothing over to a later call.
AudioProcessor::Buffer AudioProcessor::resampleAudio(const ConstBuffer& fromBuffer, double toSampleRate,
                                                     std::uint32_t channelCount)
{
    const auto outputFormat = AVAudioFormat::standard(toSampleRate, channelCount);
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    const auto converter = AVAudioConverter::make(fromBuffer->format(), *outputFormat);
    if (!converter) {
        Logging::error("Failed to create audio converter");
        return nullptr;
    }
    try {
        return resampleBuffer(fromBuffer, *converter, true);
    } catch (const std::exception& error) {
        Logging::error(std::string("Failed to resample buffer: ") + error.what());
        return nullptr;
    }
}

// With lastBuffer true the converter is told that the stream has ended and can flush what it
// holds; with false it hears that no data is available now, so the caller can continue with the
// same converter.
AudioProcessor::Buffer AudioProcessor::resampleBuffer(const ConstBuffer& buffer, AVAudioConverter& converter,
                                                      bool lastBuffer)
{
    double capacity = converter.outputFormat().sampleRate() * static_cast<double>(buffer->frameLength()) /
                      converter.inputFormat().sampleRate();
    if (capacity != std::trunc(capacity)) {
        // 1000 frames from 44100 to 16000 Hz give 362.81, rounded to 363. A single frame gives
        // 0.36, which would round to 0, so the minimum of 1 leaves room for output. Whole results,
        // including 0 for an empty buffer, skip this step.
        const double rounded = std::max(std::nearbyint(capacity), 1.0);
        Logging::debug("Rounding buffer frame capacity from " + describe(capacity) + " to " + describe(rounded) +
                       " to better fit new sample rate");
        capacity = rounded;
    }
    const Buffer output = capacity <= std::numeric_limits<std::uint32_t>::max()
                              ? AVAudioPCMBuffer::make(converter.outputFormat(), static_cast<std::uint32_t>(capacity))
                              : nullptr;
    if (!output) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");

    // Handing the same buffer over twice would duplicate its audio.
    bool handedOver = false;
    const auto result =
        converter.convert(*output, [&](std::uint32_t, platform::AVAudioConverterInputStatus& status) -> ConstBuffer {
            // The converter may ask for input more than once per conversion. An empty buffer is
            // never handed over, so the converter goes straight to the end or no-data answer.
            if (!handedOver && buffer->frameLength() > 0) {
                handedOver = true;
                status = platform::AVAudioConverterInputStatus::haveData;
                return buffer;
            }
            status = lastBuffer ? platform::AVAudioConverterInputStatus::endOfStream
                                : platform::AVAudioConverterInputStatus::noDataNow;
            return nullptr;
        });
    if (result.status == platform::AVAudioConverterOutputStatus::error && result.error) {
        throw WhisperError::audioProcessingFailed("Error converting audio: " + *result.error);
    }
    return output;
}

// A buffer with fewer than two channels comes back as the same object, so changing the result then
// changes the input too. Otherwise the result is a new buffer with the same rate, capacity and
// frame length.
AudioProcessor::Buffer AudioProcessor::convertToMono(const Buffer& buffer, const ChannelMode& mode)
{
    const AVAudioFormat& format = buffer->format();
    if (format.channelCount() < 2) return buffer;
    if (!buffer->hasFloatChannelData()) {
        Logging::error("Buffer did not contain floatChannelData.");
        return nullptr;
    }
    const auto monoFormat = AVAudioFormat::standard(format.sampleRate(), 1);
    if (!monoFormat) {
        Logging::error("Failed to create AVAudioFormat object.");
        return nullptr;
    }
    const Buffer mono = AVAudioPCMBuffer::make(*monoFormat, buffer->frameCapacity());
    if (!mono) {
        Logging::error("Failed to create mono buffer.");
        return nullptr;
    }
    // The length is set before the span is taken, since the span covers frameLength samples and a
    // new buffer does not yet count the frames to be written.
    mono->setFrameLength(buffer->frameLength());
    const std::span<float> samples = mono->floatChannelData(0).first(mono->frameLength());
    // sumChannels adds onto these samples, so leftover values would end up in the mix.
    platform::vDSP::vclr(samples);
    if (const auto* sum = std::get_if<AudioInputConfig::SumChannels>(&mode)) {
        sumChannels(*buffer, sum->channels, samples);
    } else {
        const int index = std::get<AudioInputConfig::SpecificChannel>(mode).index;
        // The sign is tested before the cast, because -1 as an unsigned value would be 4294967295.
        // An index that does not fit falls back to channel 0 without a log line.
        const bool valid = index >= 0 && static_cast<std::uint32_t>(index) < format.channelCount();
        std::vector<float> scratch;
        platform::vDSP::mmov(channelSamples(*buffer, valid ? static_cast<std::uint32_t>(index) : 0, scratch), samples);
    }
    return mono;
}

// Moves the first channel out of the buffer: the samples are set to zero as they are copied, so a
// second call on the same buffer returns zeros. Other channels are neither read nor cleared, and a
// buffer without float data gives an empty array.
std::vector<float> AudioProcessor::convertBufferToArray(AVAudioPCMBuffer& buffer, std::size_t chunkSize)
{
    if (!buffer.hasFloatChannelData()) return {};
    const std::size_t frames = buffer.frameLength();
    const std::size_t stride = buffer.stride();
    const std::span<float> channel = buffer.floatChannelData(0);
    // A chunk size of 0 would never advance.
    const std::size_t step = chunkSize == 0 ? std::max<std::size_t>(frames, 1) : chunkSize;
    std::vector<float> samples;
    samples.reserve(frames);
    for (std::size_t start = 0; start < frames; start += step) {
        // The last chunk may be shorter: 2500 frames in steps of 1024 are copied as 1024, 1024 and
        // 452.
        const std::size_t count = std::min(step, frames - start);
        // Adjacent samples can be copied and cleared as a block. With a larger stride other
        // channels lie in between, so samples are taken one at a time to leave those untouched.
        if (stride == 1) {
            const auto piece = channel.subspan(start, count);
            samples.insert(samples.end(), piece.begin(), piece.end());
            platform::vDSP::vclr(piece);
        } else {
            for (std::size_t f = start; f < start + count; ++f) {
                samples.push_back(channel[f * stride]);
                channel[f * stride] = 0;
            }
        }
    }
    return samples;
}

} // namespace quillon
