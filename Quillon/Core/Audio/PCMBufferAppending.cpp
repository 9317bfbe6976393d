/*
 * Copies a run of frames from one PCM buffer to the end of another, running every check before the
 * first write so that a refusal leaves the destination as it was.
 */
#include "Quillon/Core/Audio/PCMBufferAppending.hpp"

#include "BrackenCore/Logging.hpp"
#include "Platform/Accelerate/Vdsp.hpp"

namespace quillon {

bool appendContents(platform::AVAudioPCMBuffer& destination, const platform::AVAudioPCMBuffer& source,
                    std::int64_t startingFrame, std::uint32_t frameCount)
{
    if (destination.format() != source.format()) {
        bracken::Logging::debug("Format mismatch");
        return false;
    }
    // Tests the count as requested, before it is cut to the free space, so a source that is too
    // short fails even when the shortened run would have fitted.
    if (startingFrame < 0 || source.frameLength() < startingFrame + frameCount) {
        bracken::Logging::error("Insufficient audio in buffer");
        return false;
    }
    if (!destination.hasFloatChannelData() || !source.hasFloatChannelData()) {
        bracken::Logging::error("Failed to access float channel data");
        return false;
    }
    const std::uint32_t length = destination.frameLength();
    // The sum is taken in 64 bits because two 32-bit counts could wrap and pass the test. With 900
    // of 1000 frames used, a request for 300 becomes 100; a full destination takes 0 and the call
    // still returns true.
    if (std::uint64_t{length} + frameCount > destination.frameCapacity()) {
        bracken::Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        frameCount = destination.frameCapacity() - length;
    }
    // Interleaved buffers hold several samples per frame, so offsets and counts are scaled by the
    // stride. The formats are equal by now, so one stride serves both sides.
    const std::size_t samplesPerFrame = destination.stride();
    const std::size_t count = frameCount * samplesPerFrame;
    for (std::uint32_t channel = 0; channel < destination.format().bufferCount(); ++channel) {
        const auto from =
            source.floatChannelData(channel).subspan(static_cast<std::size_t>(startingFrame) * samplesPerFrame, count);
        platform::vDSP::mmov(from, destination.floatChannelData(channel).subspan(length * samplesPerFrame, count));
    }
    // Comes after the copy, since the old length is the write offset for every channel.
    destination.setFrameLength(length + frameCount);
    return true;
}

} // namespace quillon
