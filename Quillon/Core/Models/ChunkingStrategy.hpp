/*
 * Declares the chunking choices and their conversion to and from text.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

enum class ChunkingStrategy { none, vad };

// The parser walks this list, so an enumerator missing here could not be parsed.
inline constexpr std::array<ChunkingStrategy, 2> allChunkingStrategies{ChunkingStrategy::none, ChunkingStrategy::vad};

std::string to_string(ChunkingStrategy strategy);
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view rawValue);

} // namespace quillon
