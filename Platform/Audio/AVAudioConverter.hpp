#pragma once

#include "Platform/Audio/AVAudioFormat.hpp"
#include "Platform/Audio/AVAudioPCMBuffer.hpp"
#include "Platform/Audio/PolyphaseResampler.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// What an input block answers when the converter asks for input.
enum class AVAudioConverterInputStatus : int {
    haveData = 0,    // here is a buffer
    noDataNow = 1,   // nothing now; more may follow in a later conversion
    endOfStream = 2, // nothing follows
};

// How a conversion ended.
enum class AVAudioConverterOutputStatus : int {
    haveData = 0,    // the output buffer is full
    inputRanDry = 1, // the input block had nothing for now
    endOfStream = 2, // every frame of the ended input has been delivered
    error = 3,
};

// Asked for input with the number of frames the converter would like; sets the status and, for
// `haveData`, gives a buffer in the converter's input format that stays valid until it returns
// to the converter. Each buffer handed over is taken whole: handing one over twice duplicates
// its audio.
using AVAudioConverterInputBlock = std::function<std::shared_ptr<const AVAudioPCMBuffer>(
    std::uint32_t frameCount, AVAudioConverterInputStatus& status)>;

// Converts Float32 PCM between rates and channel counts, pulling its input from a block. State
// carries from one conversion to the next, so a stream converted buffer by buffer equals the
// stream converted at once. A mono input feeds every output channel; otherwise output channel
// c takes input channel c, silence when there is none.
class AVAudioConverter {
    struct Token {};

public:
    struct Result {
        AVAudioConverterOutputStatus status = AVAudioConverterOutputStatus::haveData;
        std::optional<std::string> error; // set with the error status
    };

    // Null unless both formats are Float32 with integer rates up to `PolyphaseResampler::maxRate`.
    static std::unique_ptr<AVAudioConverter> make(const AVAudioFormat& from, const AVAudioFormat& to);

    AVAudioConverter(Token, const AVAudioFormat& from, const AVAudioFormat& to);

    const AVAudioFormat& inputFormat() const { return inputFormat_; }
    const AVAudioFormat& outputFormat() const { return outputFormat_; }

    // Fills `output` (in the output format) from its first frame until it is full, the block has
    // no data for now, or the ended input is used up; its frame length becomes the frames
    // written. After the end of the stream every conversion reports `endOfStream` until `reset`.
    Result convert(AVAudioPCMBuffer& output, const AVAudioConverterInputBlock& inputBlock);

    // Forgets the input received so far and any ended stream.
    void reset() { resampler_.reset(); }

private:
    void take(const AVAudioPCMBuffer& input);
    std::size_t drain(AVAudioPCMBuffer& output, std::size_t written);

    AVAudioFormat inputFormat_;
    AVAudioFormat outputFormat_;
    PolyphaseResampler resampler_;
    std::vector<float> scratch_;
};

} // namespace platform
