#pragma once

#include "Platform/Foundation/Env.hpp"

namespace platform::whisper {

// How a product's packed weights are stored: float32, or bfloat16 for the processor's
// bfloat16 dot products (the input rounded to bfloat16 too inside the product, sums in float32).
enum class WeightPrecision { float32, bfloat16 };

// Chooses the encoder's precision (encoderWeightPrecision).
inline constexpr const char* kWeightPrecisionVariable = "TARNWELL_WHISPER_WEIGHTS";

// Whether the level in use has the bfloat16 dot products.
bool canRunBFloat16();

// The precision of the encoder's products: bfloat16 where the processor has its dot products,
// float32 elsewhere or when kWeightPrecisionVariable is "float32"; any other value, or none,
// is the default. bfloat16 is faster but not float32. Measured by BM_EncoderPrecisions on
// random-weight tiny, base and small models (a few seeds; weights half, once and twice the
// generator's scale), its encoder output was off by up to 1.0–2.9 % of the output's root mean
// square and the logits that follow moved by up to 0.16–0.62 % of the step's largest |logit|
// (0.0035–0.051: the change grows with the logits), so a greedy choice that leads by less than
// that may go to the other token. The word error rate on a real checkpoint, in both precisions,
// is the judge.
WeightPrecision encoderWeightPrecision(const Env& env);

} // namespace platform::whisper
