/*
 * Converts chunking strategies to text and back, the parser comparing against to_string so that
 * both directions share one spelling.
 */
#include "Quillon/Core/Models/ChunkingStrategy.hpp"

namespace quillon {

std::string to_string(ChunkingStrategy strategy)
{
    return strategy == ChunkingStrategy::vad ? "vad" : "none";
}

std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view rawValue)
{
    for (const auto strategy : allChunkingStrategies) {
        // The match is exact, so "VAD" gives nullopt.
        if (to_string(strategy) == rawValue) {
            return strategy;
        }
    }
    return std::nullopt;
}

} // namespace quillon
