#include "Platform/CoreML/Whisper/WhisperCrossAttentionCache.hpp"

#include "Platform/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

namespace platform {

namespace {

// Runs at every decoder step over a megabyte or more, so in slices on every core.
bool sameBits(std::span<const Float16> a, const std::vector<Float16>& b)
{
    if (a.size() != b.size()) return false;
    std::atomic<bool> same{true};
    WorkerPool::shared().parallelFor(a.size(), std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        if (same.load(std::memory_order_relaxed) &&
            std::memcmp(a.data() + begin, b.data() + begin, (end - begin) * sizeof(Float16)) != 0) {
            same.store(false, std::memory_order_relaxed);
        }
    });
    return same.load();
}

bool sameObject(const std::weak_ptr<const MLMultiArray>& a, const std::shared_ptr<const MLMultiArray>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

WhisperCrossAttentionCache::WhisperCrossAttentionCache(std::size_t recent) : recent_(std::max<std::size_t>(recent, 1))
{
}

std::size_t WhisperCrossAttentionCache::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::shared_ptr<const WhisperCrossAttention>
WhisperCrossAttentionCache::lookup(const std::shared_ptr<const MLMultiArray>& array)
{
    const auto values = array->values<Float16>();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (sameBits(values, it->encoderOutput)) {
            // Keep a living holder: a short-lived copy must not end the window's entry.
            if (it->source.expired()) it->source = array;
            entries_.splice(entries_.begin(), entries_, it);
            dropStale(array);
            return entries_.front().value;
        }
    }
    return nullptr;
}

void WhisperCrossAttentionCache::dropStale(const std::shared_ptr<const MLMultiArray>& current)
{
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
WhisperCrossAttentionCache::find(const std::shared_ptr<const MLMultiArray>& encoderOutput, const Compute& compute)
{
    {
        std::lock_guard lock(mutex_);
        if (auto found = lookup(encoderOutput)) return found;
    }
    auto computed = compute();
    std::lock_guard lock(mutex_);
    // Another thread may have filled it meanwhile; keep the first so steps agree.
    if (auto found = lookup(encoderOutput)) return found;
    const auto values = encoderOutput->values<Float16>();
    entries_.push_front(Entry{std::vector<Float16>(values.begin(), values.end()), encoderOutput, computed});
    dropStale(encoderOutput);
    return computed;
}

} // namespace platform
