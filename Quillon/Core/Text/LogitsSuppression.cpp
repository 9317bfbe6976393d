/*
 * Writes negative infinity into chosen logits, which gives those tokens zero probability in a
 * softmax. Both writers first check the array through vocabularySize, then drop or clamp ids to
 * the size it returns. indexList works without a size, so it can only drop negative ids and leaves
 * the upper bound to suppress.
 */
#include "Quillon/Core/Text/LogitsSuppression.hpp"

#include <algorithm>
#include <stdexcept>

#include "BrackenCore/MLMultiArrayExtensions.hpp"
#include "Platform/Foundation/Float16.hpp"

namespace quillon::LogitsSuppression {

std::int64_t vocabularySize(const platform::MLMultiArray& logits)
{
    const auto& shape = logits.shape();
    if (logits.dataType() != platform::MLMultiArrayDataType::float16 || shape.size() != 3 || shape[0] != 1 ||
        shape[1] != 1) {
        throw std::invalid_argument("logits must be a Float16 array of shape [1, 1, V]");
    }
    return shape[2];
}

IndexList indexList(const std::vector<std::int64_t>& tokens)
{
    IndexList indexes;
    indexes.reserve(tokens.size());
    for (const std::int64_t token : tokens) {
        if (token >= 0) indexes.push_back({0, 0, token});
    }
    return indexes;
}

void suppress(platform::MLMultiArray& logits, const IndexList& indexes)
{
    const std::int64_t size = vocabularySize(logits);
    // A list that fits the vocabulary is passed on as it is; the filtered copy is made only when
    // some id is too large.
    const bool allInside =
        std::all_of(indexes.begin(), indexes.end(), [size](const auto& index) { return index[2] < size; });
    if (allInside) {
        bracken::fill(logits, indexes, platform::Float16::negativeInfinity());
        return;
    }
    IndexList inside;
    std::copy_if(indexes.begin(), indexes.end(), std::back_inserter(inside),
                 [size](const auto& index) { return index[2] < size; });
    bracken::fill(logits, inside, platform::Float16::negativeInfinity());
}

void suppressRange(platform::MLMultiArray& logits, std::int64_t begin, std::int64_t end)
{
    const std::int64_t size = vocabularySize(logits);
    begin = std::clamp<std::int64_t>(begin, 0, size);
    // Clamped against the already clamped begin, so a reversed range becomes empty: with V = 10,
    // [8, 3) turns into [8, 8).
    end = std::clamp<std::int64_t>(end, begin, size);
    bracken::fillLastDimension(logits, begin, end, platform::Float16::negativeInfinity());
}

} // namespace quillon::LogitsSuppression
