#pragma once

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/CoreML/Whisper/WhisperCrossAttention.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Cross-attention keys and values keyed by the encoder output they come from: its exact
// bytes (compared with a stored copy on every core; outputs of different windows differ in
// their first bytes), so a window's steps share one entry whichever array object carries
// the output.
//
// An entry lives while an array it was found through is alive (the caller holds the
// encoder output for as long as it decodes that window, so memory follows the windows in
// flight), and the `recent` most recently used entries stay regardless (for callers that pass
// a fresh copy every step). Windows decoding on several threads each find their own entry; an
// entry dropped while a step still uses it lives on through its shared pointer.
class WhisperCrossAttentionCache {
public:
    using Compute = std::function<std::shared_ptr<const WhisperCrossAttention>()>;

    explicit WhisperCrossAttentionCache(std::size_t recent);

    // The entry for the Float16 `encoderOutput`, made by `compute` (outside the lock) on a miss.
    std::shared_ptr<const WhisperCrossAttention> find(const std::shared_ptr<const MLMultiArray>& encoderOutput,
                                                      const Compute& compute);

    std::size_t size() const;

private:
    struct Entry {
        std::vector<Float16> encoderOutput;
        std::weak_ptr<const MLMultiArray> source;
        std::shared_ptr<const WhisperCrossAttention> value;
    };

    std::shared_ptr<const WhisperCrossAttention> lookup(const std::shared_ptr<const MLMultiArray>& array);
    void dropStale(const std::shared_ptr<const MLMultiArray>& current);

    std::size_t recent_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
};

} // namespace platform
