/*
 * Holds a dense, row-major array of one of five element types in a single aligned block. Element
 * access by linear or per-dimension index is checked first, then goes through readElement and
 * writeElement, which use double as the common type. Conversion between data types takes the same
 * path. The element count is validated before memory is allocated, and later index checks rely on
 * it.
 */
#include "Platform/CoreML/MLMultiArray.hpp"

#include "Platform/CoreML/MLModelError.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace platform {

namespace {

// Used for both allocation and release; aligned operator new[] and operator delete[] must be given
// the same value.
constexpr std::align_val_t kAlignment{64};
// Upper limit of 2^40 bytes for one array, which also keeps the products of dimensions and strides
// well inside 64 bits.
constexpr std::int64_t kMaxBytes = std::int64_t{1} << 40;

std::string describe(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// Multiplies the dimensions and refuses an empty shape, a dimension below 1 or a total above
// kMaxBytes.
std::int64_t elementCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type)
{
    if (shape.empty()) throw MLModelError(MLModelError::Code::generic, "MLMultiArray shape must not be empty");
    const auto width = static_cast<std::int64_t>(elementSize(type));
    if (width == 0) throw MLModelError(MLModelError::Code::generic, "Unsupported MLMultiArray data type");
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 1) {
            throw MLModelError(MLModelError::Code::generic, "Invalid MLMultiArray shape " + describe(shape));
        }
        // Tests before multiplying, so count cannot overflow. For float32 the limit is 2^40 / 4 =
        // 2^38 elements: with count at 2^20 and a dimension of 2^19, the right side is 2^19, so
        // the shape is refused.
        if (count > kMaxBytes / width / dimension) {
            throw MLModelError(MLModelError::Code::generic, "MLMultiArray shape " + describe(shape) + " is too large");
        }
        count *= dimension;
    }
    return count;
}

// Converts toward zero and clamps to the range, because casting a double that does not fit an
// integer type is undefined behaviour. For int8, 300.7 gives 127, -200 gives -128, -2.9 gives -2
// and NaN gives 0.
template <class Integer>
Integer saturatingCast(double value)
{
    if (std::isnan(value)) return 0;
    const double truncated = std::trunc(value);
    if (truncated <= static_cast<double>(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    if (truncated >= static_cast<double>(std::numeric_limits<Integer>::max()))
        return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(truncated);
}

// Does no bounds check, so callers must pass a valid index. A double holds each value of the five
// types exactly, so reading loses nothing.
double readElement(const std::byte* base, MLMultiArrayDataType type, std::int64_t index)
{
    switch (type) {
    case MLMultiArrayDataType::float16:
        return reinterpret_cast<const Float16*>(base)[index].toFloat();
    case MLMultiArrayDataType::float32:
        return reinterpret_cast<const float*>(base)[index];
    case MLMultiArrayDataType::float64:
        return reinterpret_cast<const double*>(base)[index];
    case MLMultiArrayDataType::int32:
        return reinterpret_cast<const std::int32_t*>(base)[index];
    case MLMultiArrayDataType::int8:
        return reinterpret_cast<const std::int8_t*>(base)[index];
    }
    return 0;
}

// Also unchecked. Storing can lose precision: float types narrower than double round, and integer
// types truncate and clamp.
void writeElement(std::byte* base, MLMultiArrayDataType type, std::int64_t index, double value)
{
    switch (type) {
    case MLMultiArrayDataType::float16:
        reinterpret_cast<Float16*>(base)[index] = Float16(value);
        return;
    case MLMultiArrayDataType::float32:
        reinterpret_cast<float*>(base)[index] = static_cast<float>(value);
        return;
    case MLMultiArrayDataType::float64:
        reinterpret_cast<double*>(base)[index] = value;
        return;
    case MLMultiArrayDataType::int32:
        reinterpret_cast<std::int32_t*>(base)[index] = saturatingCast<std::int32_t>(value);
        return;
    case MLMultiArrayDataType::int8:
        reinterpret_cast<std::int8_t*>(base)[index] = saturatingCast<std::int8_t>(value);
        return;
    }
}

} // namespace

void MLMultiArray::AlignedFree::operator()(std::byte* bytes) const noexcept
{
    ::operator delete[](bytes, kAlignment);
}

// The count is taken from shape_ because the parameter has been moved from, so shape_ must be
// initialised first. A refused shape throws here, before any allocation.
MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), dataType_(dataType), count_(elementCount(shape_, dataType))
{
    strides_.assign(shape_.size(), 1);
    // Each stride is the product of the dimensions after it: shape [2, 3, 4] gives [12, 4, 1].
    // elementCount has refused an empty shape, so size() - 1 cannot wrap.
    for (std::size_t i = shape_.size() - 1; i > 0; --i) strides_[i - 1] = strides_[i] * shape_[i];
    storage_.reset(static_cast<std::byte*>(::operator new[](byteCount(), kAlignment)));
    // Fresh memory is indeterminate; with all bytes zero, every element type reads as 0.
    std::memset(storage_.get(), 0, byteCount());
}

double MLMultiArray::value(std::int64_t linearIndex) const
{
    checkLinearIndex(linearIndex);
    return readElement(storage_.get(), dataType_, linearIndex);
}

void MLMultiArray::setValue(std::int64_t linearIndex, double value)
{
    checkLinearIndex(linearIndex);
    writeElement(storage_.get(), dataType_, linearIndex, value);
}

double MLMultiArray::value(const std::vector<std::int64_t>& index) const
{
    return readElement(storage_.get(), dataType_, checkedLinearIndex(index));
}

void MLMultiArray::setValue(const std::vector<std::int64_t>& index, double value)
{
    writeElement(storage_.get(), dataType_, checkedLinearIndex(index), value);
}

// Returns a new array even when the type is unchanged, so writing to the result never alters this
// one.
std::shared_ptr<MLMultiArray> MLMultiArray::converted(MLMultiArrayDataType dataType) const
{
    auto result = std::make_shared<MLMultiArray>(shape_, dataType);
    if (dataType == dataType_) {
        // The same type means the same layout, so the bytes are copied as they are, without
        // passing through double.
        std::memcpy(result->dataPointer(), dataPointer(), byteCount());
        return result;
    }
    auto* target = static_cast<std::byte*>(result->dataPointer());
    // Follows the rules of writeElement: float32 300.7 becomes 127 in an int8 array.
    for (std::int64_t i = 0; i < count_; ++i)
        writeElement(target, dataType, i, readElement(storage_.get(), dataType_, i));
    return result;
}

// Sums index times stride after checking each dimension by itself. In shape [2, 3, 4], index [1,
// 2, 3] gives 12 + 8 + 3 = 23, the last of 24 elements. Index [0, 0, 5] is refused, although its
// sum of 5 would still land inside the block.
std::int64_t MLMultiArray::checkedLinearIndex(const std::vector<std::int64_t>& index) const
{
    if (index.size() != shape_.size()) {
        throw std::out_of_range("Index " + describe(index) + " does not match MLMultiArray shape " + describe(shape_));
    }
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || index[i] >= shape_[i]) {
            throw std::out_of_range("Index " + describe(index) + " is outside MLMultiArray shape " + describe(shape_));
        }
        offset += index[i] * strides_[i];
    }
    return offset;
}

void MLMultiArray::checkLinearIndex(std::int64_t linearIndex) const
{
    if (linearIndex < 0 || linearIndex >= count_) {
        throw std::out_of_range("Index " + std::to_string(linearIndex) + " is outside MLMultiArray of " +
                                std::to_string(count_) + " elements");
    }
}

// Demands the exact element type, with no conversion: asking for float32 on a float16 array
// throws.
void MLMultiArray::requireScalar(MLMultiArrayDataType type) const
{
    if (type != dataType_) {
        throw std::logic_error("MLMultiArray holds " + to_string(dataType_) + ", not " + to_string(type));
    }
}

} // namespace platform
