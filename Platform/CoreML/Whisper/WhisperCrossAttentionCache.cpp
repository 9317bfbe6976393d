#include "Platform/CoreML/Whisper/WhisperCrossAttentionCache.hpp"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

std::uint64_t hashOf(std::span<const Float16> values) {
    // 64-bit multiply-xorshift over 4 halves at a time: fast on a megabyte, and the stored
    // copy settles any collision.
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ values.size();
    const std::size_t words = values.size() / 4;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t word;
        std::memcpy(&word, values.data() + 4 * i, sizeof(word));
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 31;
    }
    for (std::size_t i = 4 * words; i < values.size(); ++i) {
        hash = (hash ^ values[i].bits()) * 0x94D049BB133111EBull;
    }
    return hash;
}

bool sameBits(std::span<const Float16> a, const std::vector<Float16>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

} // namespace

WhisperCrossAttentionCache::WhisperCrossAttentionCache(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::shared_ptr<const WhisperCrossAttention>
WhisperCrossAttentionCache::lookup(std::uint64_t hash, std::span<const Float16> encoderOutput) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->hash == hash && sameBits(encoderOutput, it->encoderOutput)) {
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().value;
        }
    }
    return nullptr;
}

std::shared_ptr<const WhisperCrossAttention> WhisperCrossAttentionCache::find(std::span<const Float16> encoderOutput,
                                                                              const Compute& compute) {
    const std::uint64_t hash = hashOf(encoderOutput);
    {
        std::lock_guard lock(mutex_);
        if (auto found = lookup(hash, encoderOutput)) return found;
    }
    auto computed = compute();
    std::lock_guard lock(mutex_);
    // Another thread may have filled it meanwhile; keep the first so steps agree.
    if (auto found = lookup(hash, encoderOutput)) return found;
    entries_.push_front(Entry{hash, std::vector<Float16>(encoderOutput.begin(), encoderOutput.end()), computed});
    if (entries_.size() > capacity_) entries_.pop_back();
    return computed;
}

} // namespace platform
