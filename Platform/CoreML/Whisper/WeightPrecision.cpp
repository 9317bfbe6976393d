/*
 * Picks the encoder's weight format: bfloat16 where the vector level in use offers it, unless the
 * environment variable holds exactly "float32", which wins everywhere.
 */
#include "Platform/CoreML/Whisper/WeightPrecision.hpp"

#include "Platform/Foundation/VectorLevel.hpp"

#include <string>

namespace platform::whisper {

bool canRunBFloat16()
{
    return vectorLevelReaches(VectorLevel::avx512BFloat16);
}

WeightPrecision encoderWeightPrecision(const Env& env)
{
    const std::string chosen = env.get(kWeightPrecisionVariable).value_or("");
    if (chosen == "float32" || !canRunBFloat16()) return WeightPrecision::float32;
    return WeightPrecision::bfloat16;
}

} // namespace platform::whisper
