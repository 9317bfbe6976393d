#pragma once

#include "Platform/Foundation/Env.hpp"

#include <atomic>
#include <optional>
#include <string_view>

namespace platform {

// The instruction sets the vectorised routines are written for, each level holding those below
// it. Every routine with more than one path asks vectorLevel() which to take.
enum class VectorLevel { portable, avx2, avx512, avx512BFloat16 };

// Caps the level used at the level it names (nameOf), read once, at the first dispatch.
inline constexpr const char* kVectorLevelVariable = "TARNWELL_VECTOR_LEVEL";

// "portable", "avx2" (with FMA and F16C), "avx512", "avx512-bf16" (AVX-512 with bfloat16 dot
// products).
std::string_view nameOf(VectorLevel level);
// The level `name` stands for; nothing for any other text.
std::optional<VectorLevel> vectorLevelNamed(std::string_view name);

// The highest level this processor has; the one place its features are asked.
VectorLevel processorVectorLevel();

// `processor`, capped by kVectorLevelVariable in `env`: a cap above `processor` leaves it as it
// is; an empty or unset variable caps nothing; a value naming no level is logged as an error
// and caps nothing.
VectorLevel cappedVectorLevel(const Env& env, VectorLevel processor);

// The level in use: cappedVectorLevel of the process environment and this processor, or lower
// while a VectorLevelCap is alive.
VectorLevel vectorLevel();
// Whether the level in use holds `level`'s instructions.
bool vectorLevelReaches(VectorLevel level);

// The level in use itself, for vectorLevel() and VectorLevelCap only.
std::atomic<VectorLevel>& vectorLevelInUse();

} // namespace platform
