#pragma once

#include "Platform/Foundation/VectorLevel.hpp"

#include <cstddef>
#include <cstdint>

namespace platform {

// Every routine with a path per level counts, as it dispatches, the level whose code it runs:
// a test capped at a level can then tell that this level's code is what ran, and nothing above
// it. Each thread counts in its own slots, so a count costs a dispatch no shared cache line.
void countVectorPath(VectorLevel level);

// How many levels there are, VectorLevel's values being 0 up to one below it.
inline constexpr std::size_t kVectorLevelCount = static_cast<std::size_t>(VectorLevel::avx512BFloat16) + 1;

// The calls counted for `level` so far, on every thread, those that have ended included.
std::uint64_t vectorPathsCounted(VectorLevel level);

} // namespace platform
