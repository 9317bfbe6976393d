#pragma once

#include "BrackenCore/MLMultiArrayCreationError.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace bracken {

// Rows and columns of the half-float surface that backs a Float16 array: the last dimension is
// the width, the product of the others the height. Nothing for an empty shape.
struct PixelBufferSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
std::optional<PixelBufferSize> pixelBuffer(const std::vector<std::int64_t>& shape);

// A new array filled with `initialValue` when its type is the element type (Float16, float,
// double, std::int32_t or std::int8_t for the matching data type), and left zero otherwise: a
// value of another type is not converted. A Float16 array of an empty shape throws
// MLMultiArrayCreationError (pixelBufferFailed); other impossible shapes throw MLModelError.
template <class T>
std::shared_ptr<platform::MLMultiArray> makeMultiArray(const std::vector<std::int64_t>& shape,
                                                       platform::MLMultiArrayDataType dataType, const T& initialValue)
{
    if (dataType == platform::MLMultiArrayDataType::float16 && !pixelBuffer(shape)) {
        throw MLMultiArrayCreationError(MLMultiArrayCreationError::Case::pixelBufferFailed);
    }
    auto array = std::make_shared<platform::MLMultiArray>(shape, dataType);
    if constexpr (requires { platform::MLScalar<T>::dataType; }) {
        if (platform::MLScalar<T>::dataType == dataType) {
            for (T& element : array->values<T>()) element = initialValue;
        }
    }
    return array;
}

// An Int32 array of shape [n], [1, n], [1, 1, n], ... (`dims` entries) holding `values`.
// Throws std::invalid_argument for dims below 1 or a value outside 32 bits.
std::shared_ptr<platform::MLMultiArray> multiArrayFrom(const std::vector<std::int64_t>& values, int dims);

// Sum of index[i] × strides[i] over the shorter of the two lists; the array's own strides when
// none are given. An element offset, not a byte offset.
std::int64_t linearOffset(const platform::MLMultiArray& array, const std::vector<std::int64_t>& index,
                          const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

// Stores `value` at every index tuple. T must be the element type (std::logic_error otherwise);
// an index outside the array throws std::out_of_range before anything is written.
template <class T>
void fill(platform::MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, const T& value)
{
    const auto elements = array.values<T>();
    std::vector<std::int64_t> offsets;
    offsets.reserve(indexes.size());
    for (const auto& index : indexes) {
        const std::int64_t offset = linearOffset(array, index);
        if (index.size() != array.shape().size() || offset < 0 || offset >= array.count()) {
            throw std::out_of_range("fill index outside the MLMultiArray");
        }
        offsets.push_back(offset);
    }
    for (const std::int64_t offset : offsets) elements[static_cast<std::size_t>(offset)] = value;
}

// Sets positions [begin, end) of the last dimension of a Float16 array of shape [1, 1, N] (logits).
// Throws std::invalid_argument for another shape or type and std::out_of_range for a range
// outside [0, N].
void fillLastDimension(platform::MLMultiArray& array, std::int64_t begin, std::int64_t end, platform::Float16 value);

} // namespace bracken
