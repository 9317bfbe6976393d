/*
 * Helpers that build, address and overwrite platform arrays. linearOffset turns an index tuple
 * into an element position, which the header's fill checks before writing, and pixelBuffer lets
 * makeMultiArray refuse an empty Float16 shape. fillLastDimension checks shape and range before
 * its first write.
 */
#include "BrackenCore/MLMultiArrayExtensions.hpp"

#include <limits>

namespace bracken {

std::optional<PixelBufferSize> pixelBuffer(const std::vector<std::int64_t>& shape)
{
    if (shape.empty()) return std::nullopt;
    std::int64_t height = 1;
    // Stops before the last entry: [2, 3, 4] gives height 6 and width 4, and a single entry leaves
    // the height at 1.
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) height *= shape[i];
    return PixelBufferSize{.width = shape.back(), .height = height};
}

std::shared_ptr<platform::MLMultiArray> multiArrayFrom(const std::vector<std::int64_t>& values, int dims)
{
    if (dims < 1) throw std::invalid_argument("multiArrayFrom needs at least one dimension");
    // Leading entries stay 1, so three values with dims 3 give [1, 1, 3].
    std::vector<std::int64_t> shape(static_cast<std::size_t>(dims), 1);
    shape.back() = static_cast<std::int64_t>(values.size());
    auto array = std::make_shared<platform::MLMultiArray>(shape, platform::MLMultiArrayDataType::int32);
    auto elements = array->values<std::int32_t>();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Tested before the narrowing cast, which would change the value silently. A throw here
        // discards the partly filled array, which no caller has seen.
        if (values[i] < std::numeric_limits<std::int32_t>::min() ||
            values[i] > std::numeric_limits<std::int32_t>::max()) {
            throw std::invalid_argument("multiArrayFrom value outside 32 bits");
        }
        elements[i] = static_cast<std::int32_t>(values[i]);
    }
    return array;
}

std::int64_t linearOffset(const platform::MLMultiArray& array, const std::vector<std::int64_t>& index,
                          const std::optional<std::vector<std::int64_t>>& strides)
{
    const auto& steps = strides ? *strides : array.strides();
    std::int64_t offset = 0;
    // Index [1, 2, 3] with strides [12, 4, 1] gives 12 + 8 + 3 = 23. Nothing is checked against
    // the array's bounds, so that is left to the caller.
    for (std::size_t i = 0; i < std::min(index.size(), steps.size()); ++i) offset += index[i] * steps[i];
    return offset;
}

void fillLastDimension(platform::MLMultiArray& array, std::int64_t begin, std::int64_t end, platform::Float16 value)
{
    const auto& shape = array.shape();
    // With both leading sizes 1, a position in the last dimension is also the element offset.
    if (shape.size() != 3 || shape[0] != 1 || shape[1] != 1) {
        throw std::invalid_argument("fillLastDimension needs an array of shape [1, 1, N]");
    }
    // An empty range passes and writes nothing; past this point both bounds are non-negative, as
    // the casts to size_t need.
    if (begin < 0 || end > shape[2] || begin > end)
        throw std::out_of_range("fillLastDimension range outside the array");
    // The last dimension has stride 1, so the range is one run. Each element is made from the
    // bits: g++ writes that loop in vectors, but not a copy of the whole value.
    const auto elements = array.values<platform::Float16>();
    const std::uint16_t bits = value.bits();
    for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
        elements[i] = platform::Float16::fromBits(bits);
    }
}

} // namespace bracken
