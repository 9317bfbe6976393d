#include "Platform/CoreML/Whisper/WhisperCrossAttentionCache.hpp"

#include <algorithm>
#include <cstring>
#include <span>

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
    for (std::size_t i = 4 * words; i < values.size(); ++i) hash = (hash ^ values[i].bits()) * 0x94D049BB133111EBull;
    return hash;
}

bool sameBits(std::span<const Float16> a, const std::vector<Float16>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

bool sameObject(const std::weak_ptr<const MLMultiArray>& a, const std::shared_ptr<const MLMultiArray>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

WhisperCrossAttentionCache::WhisperCrossAttentionCache(std::size_t recent)
    : recent_(std::max<std::size_t>(recent, 1)) {}

std::size_t WhisperCrossAttentionCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::shared_ptr<const WhisperCrossAttention>
WhisperCrossAttentionCache::lookup(std::uint64_t hash, const std::shared_ptr<const MLMultiArray>& array) {
    const auto values = array->values<Float16>();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->hash == hash && sameBits(values, it->encoderOutput)) {
            // Keep a living holder: a short-lived copy must not end the window's entry.
            if (it->source.expired()) it->source = array;
            entries_.splice(entries_.begin(), entries_, it);
            dropStale(array);
            return entries_.front().value;
        }
    }
    return nullptr;
}

void WhisperCrossAttentionCache::dropStale(const std::shared_ptr<const MLMultiArray>& current) {
    std::size_t index = 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++index) {
        // An older entry of the array object that now holds the front entry's contents
        // describes contents that array no longer holds.
        const bool overwritten = index > 0 && sameObject(it->source, current);
        const bool finished = index >= recent_ && it->source.expired();
        it = overwritten || finished ? entries_.erase(it) : std::next(it);
    }
}

std::shared_ptr<const WhisperCrossAttention>
WhisperCrossAttentionCache::find(const std::shared_ptr<const MLMultiArray>& encoderOutput, const Compute& compute) {
    const std::uint64_t hash = hashOf(encoderOutput->values<Float16>());
    {
        std::lock_guard lock(mutex_);
        if (auto found = lookup(hash, encoderOutput)) return found;
    }
    auto computed = compute();
    std::lock_guard lock(mutex_);
    // Another thread may have filled it meanwhile; keep the first so steps agree.
    if (auto found = lookup(hash, encoderOutput)) return found;
    const auto values = encoderOutput->values<Float16>();
    entries_.push_front(Entry{hash, std::vector<Float16>(values.begin(), values.end()), encoderOutput, computed});
    dropStale(encoderOutput);
    return computed;
}

} // namespace platform
