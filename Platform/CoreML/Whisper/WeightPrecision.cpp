#include "Platform/CoreML/Whisper/WeightPrecision.hpp"

#include <string>

namespace platform::whisper {

namespace {

constexpr const char* kVariable = "TARNWELL_WHISPER_WEIGHTS";
constexpr WeightPrecision kDefault = WeightPrecision::float32;

} // namespace

bool canRunBFloat16()
{
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bf16");
    return supported;
}

WeightPrecision encoderWeightPrecision(const Env& env)
{
    const std::string chosen = env.get(kVariable).value_or("");
    WeightPrecision precision = kDefault;
    if (chosen == "float32") precision = WeightPrecision::float32;
    if (chosen == "bfloat16") precision = WeightPrecision::bfloat16;
    return precision == WeightPrecision::bfloat16 && canRunBFloat16() ? WeightPrecision::bfloat16
                                                                      : WeightPrecision::float32;
}

} // namespace platform::whisper
