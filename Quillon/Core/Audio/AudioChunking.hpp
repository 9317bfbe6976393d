#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Quillon/Core/Audio/AudioChunk.hpp"
#include "Quillon/Core/DecodingOptions.hpp"
#include "Quillon/Core/Models/TranscriptionResult.hpp"
#include "Quillon/Utilities/Outcome.hpp"

namespace quillon {

// Cuts a recording into chunks that can be transcribed independently, and moves the chunks'
// results back onto the recording's timeline.
class AudioChunking {
public:
    using ChunkResults = std::vector<std::shared_ptr<TranscriptionResult>>;

    virtual ~AudioChunking() = default;

    // The chunks in order. Throws WhisperError.
    virtual std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                             const std::optional<DecodingOptions>& decodeOptions) const = 0;

    // The results of the successful chunks in chunk order, each changed in place: segment and
    // word times moved by the chunk's offset in seconds, seeks by that offset in samples as
    // single precision gives it back (260800 becomes 260799), and the result's seek time set. A
    // failed chunk is only logged. Throws std::invalid_argument unless there is one outcome per
    // chunk.
    ChunkResults updateSeekOffsetsForResults(const std::vector<Outcome<ChunkResults>>& chunkedResults,
                                             const std::vector<AudioChunk>& audioChunks) const;
};

} // namespace quillon
