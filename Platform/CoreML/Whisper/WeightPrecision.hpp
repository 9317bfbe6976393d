#pragma once

#include "Platform/Foundation/Env.hpp"

namespace platform::whisper {

// How a product's packed weights are stored: float32, or bfloat16 for the processor's
// bfloat16 dot products (the input rounded to bfloat16 too inside the product, sums in float32).
enum class WeightPrecision { float32, bfloat16 };

// Whether this processor has the bfloat16 dot products.
bool canRunBFloat16();

// The precision of the encoder's products: "TARNWELL_WHISPER_WEIGHTS" set to "float32" or
// "bfloat16" picks one, anything else (or unset) the default; bfloat16 on a processor without
// its dot products is float32.
WeightPrecision encoderWeightPrecision(const Env& env);

} // namespace platform::whisper
