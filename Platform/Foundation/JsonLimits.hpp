#pragma once

#include <cstddef>

namespace platform {

// Bounds on a JSON text the system reads. Every reader of JSON goes through parseJson with limits
// of its own: readers of nested values recurse, so depth is bounded for all, and size where the
// text has no reason to be large.
struct JsonLimits {
    // Deeper than any file or answer the system reads; far below what recursion over the value
    // can take on a thread's stack.
    static constexpr std::size_t defaultMaximumDepth = 64;

    std::size_t maximumBytes;
    std::size_t maximumDepth = defaultMaximumDepth;
};

} // namespace platform
