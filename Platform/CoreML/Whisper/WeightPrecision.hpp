#pragma once

#include "Platform/Foundation/Env.hpp"

namespace platform::whisper {

// How a product's packed weights are stored: float32, or bfloat16 for the processor's
// bfloat16 dot products (the input rounded to bfloat16 too inside the product, sums in float32).
enum class WeightPrecision { float32, bfloat16 };

// Whether this processor has the bfloat16 dot products.
bool canRunBFloat16();

// The precision of the encoder's products: bfloat16 where the processor has its dot products
// (faster, and the greedy tokens stay those of float32), float32 elsewhere or when
// "TARNWELL_WHISPER_WEIGHTS" is "float32"; any other value, or none, is the default.
WeightPrecision encoderWeightPrecision(const Env& env);

} // namespace platform::whisper
