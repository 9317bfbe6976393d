#pragma once

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/Whisper/WhisperCrossAttention.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

// Cross-attention keys and values keyed by the encoder output they come from (its exact
// bytes: a hash to find, a stored copy to confirm), least recently used first out. Windows
// decoding on several threads each find their own entry; an entry evicted while a step
// still uses it lives on through its shared pointer.
class WhisperCrossAttentionCache {
public:
    using Compute = std::function<std::shared_ptr<const WhisperCrossAttention>()>;

    explicit WhisperCrossAttentionCache(std::size_t capacity);

    // The entry for `encoderOutput`, made by `compute` (outside the lock) on a miss.
    std::shared_ptr<const WhisperCrossAttention> find(std::span<const Float16> encoderOutput, const Compute& compute);

private:
    struct Entry {
        std::uint64_t hash;
        std::vector<Float16> encoderOutput;
        std::shared_ptr<const WhisperCrossAttention> value;
    };

    std::shared_ptr<const WhisperCrossAttention> lookup(std::uint64_t hash, std::span<const Float16> encoderOutput);

    std::size_t capacity_;
    std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
};

} // namespace platform
