#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"

// Writes that forbid tokens in a Float16 logits vector [1, 1, V]. An id outside [0, V) is
// never written: filters are built before the vocabulary size is known, and callers may pass
// ids (a negative "suppress non-speech" marker, a larger vocabulary) that this model lacks.
namespace quillon::LogitsSuppression {

using IndexList = std::vector<std::vector<std::int64_t>>;

// V of a logits array. Throws std::invalid_argument for an array that is not Float16 [1, 1, V].
std::int64_t vocabularySize(const platform::MLMultiArray& logits);

// The index list [0, 0, t] of every id that is not negative, in the given order.
IndexList indexList(const std::vector<std::int64_t>& tokens);

// Sets every listed token below V to negative infinity.
void suppress(platform::MLMultiArray& logits, const IndexList& indexes);

// Sets tokens [begin, end), clamped to [0, V), to negative infinity.
void suppressRange(platform::MLMultiArray& logits, std::int64_t begin, std::int64_t end);

} // namespace quillon::LogitsSuppression
