#pragma once

#include "Platform/Foundation/Float16.hpp"

#include <cstddef>
#include <span>
#include <vector>

// Activations and reductions over one vector (batch size 1), computed in single precision.
// Input and output spans of one call must have equal sizes (std::invalid_argument otherwise).
namespace platform::BNNS {

// exp(x − max) / Σ exp(x − max). Negative infinity gets probability 0; when no input is finite
// above negative infinity (or the vector is empty) every output is 0.
void softmax(std::span<const float> input, std::span<float> output);
void softmax(std::span<const Float16> input, std::span<float> output);

// softmax(input) at argmax(input), without the vector of probabilities: 1 / Σ exp(x − max),
// bit for bit what softmax gives there (0 where it gives every output 0).
float largestProbability(std::span<const Float16> input);

// x − logSumExp(x); negative infinity stays negative infinity.
void logSoftmax(std::span<const float> input, std::span<float> output);
void logSoftmax(std::span<const Float16> input, std::span<Float16> output);

// x × alpha, rounded to the output type.
void linear(std::span<const Float16> input, Float16 alpha, std::span<Float16> output);

// log Σ exp(x); negative infinity for an empty vector or one of only negative infinities.
float logSumExp(std::span<const float> input);
float logSumExp(std::span<const Float16> input);

// Largest value (negative infinity for an empty vector) and the index of its first occurrence
// (0 for an empty vector). NaN is never the largest.
float max(std::span<const float> input);
float max(std::span<const Float16> input);
std::size_t argmax(std::span<const float> input);
std::size_t argmax(std::span<const Float16> input);

// Whether any value is NaN.
bool containsNaN(std::span<const Float16> input);

struct IndexedValue {
    float value = 0;
    std::size_t index = 0;
};
// The k largest values, largest first; equal values in index order. At most input.size() entries.
std::vector<IndexedValue> topK(std::span<const float> input, std::size_t k);

} // namespace platform::BNNS
