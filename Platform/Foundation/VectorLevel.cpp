/*
 * Decides which instruction set level the vectorised routines may use. The processor's features
 * give the highest level, an environment variable can lower it, and the result goes into one
 * process-wide atomic at first use. Later queries only read that atomic.
 */
#include "Platform/Foundation/VectorLevel.hpp"

#include "Platform/Foundation/Logger.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace platform {

namespace {

constexpr std::array<std::pair<VectorLevel, std::string_view>, 4> kNames{{
    {VectorLevel::portable, "portable"},
    {VectorLevel::avx2, "avx2"},
    {VectorLevel::avx512, "avx512"},
    {VectorLevel::avx512BFloat16, "avx512-bf16"},
}};

} // namespace

std::string_view nameOf(VectorLevel level)
{
    for (const auto& [named, name] : kNames) {
        if (named == level) return name;
    }
    // Reached only by a value outside the table, which then reads as "portable".
    return kNames.front().second;
}

std::optional<VectorLevel> vectorLevelNamed(std::string_view name)
{
    for (const auto& [level, named] : kNames) {
        if (named == name) return level;
    }
    return std::nullopt;
}

VectorLevel processorVectorLevel()
{
    // Each level needs every one below it: the wider paths call the narrower ones for their edges.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") || !__builtin_cpu_supports("f16c")) {
        return VectorLevel::portable;
    }
    if (!__builtin_cpu_supports("avx512f")) return VectorLevel::avx2;
    if (!__builtin_cpu_supports("avx512bf16")) return VectorLevel::avx512;
    return VectorLevel::avx512BFloat16;
}

VectorLevel cappedVectorLevel(const Env& env, VectorLevel processor)
{
    const auto value = env.nonEmpty(kVectorLevelVariable);
    if (!value) return processor;
    const auto cap = vectorLevelNamed(*value);
    if (!cap) {
        Logger("com.tarnwell.core", "processor")
            .error("%{public}s=\"%{public}s\" names no level (portable, avx2, avx512, avx512-bf16); ignored",
                   kVectorLevelVariable, *value);
        return processor;
    }
    // The enumerators run from lowest to highest, so the smaller one is the level both allow: a
    // cap of avx512 on an avx2 processor gives avx2.
    return std::min(*cap, processor);
}

std::atomic<VectorLevel>& vectorLevelInUse()
{
    // Initialised once, thread-safely, at the first call; changing the variable afterwards has no
    // effect.
    static std::atomic<VectorLevel> level{cappedVectorLevel(Env::process(), processorVectorLevel())};
    return level;
}

VectorLevel vectorLevel()
{
    // Relaxed order is enough because the level publishes no other data.
    return vectorLevelInUse().load(std::memory_order_relaxed);
}

bool vectorLevelReaches(VectorLevel level)
{
    return vectorLevel() >= level;
}

} // namespace platform
