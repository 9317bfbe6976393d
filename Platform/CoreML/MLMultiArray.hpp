#pragma once

#include "Platform/CoreML/MLMultiArrayDataType.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace platform {

// A dense N-dimensional array in one 64-byte aligned buffer, row-major and never padded: the
// last dimension has stride 1. Shared by reference (hold it in a std::shared_ptr), like the
// platform type it stands in for; not synchronised, one writer at a time.
class MLMultiArray {
public:
    // Zero-filled. Throws MLModelError for an empty shape, a dimension below 1 or an
    // element count that does not fit in memory.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    const std::vector<std::int64_t>& strides() const noexcept { return strides_; } // in elements
    MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    std::int64_t count() const noexcept { return count_; }
    std::size_t byteCount() const noexcept { return static_cast<std::size_t>(count_) * elementSize(dataType_); }

    void* dataPointer() noexcept { return storage_.get(); }
    const void* dataPointer() const noexcept { return storage_.get(); }

    // Typed view of every element; throws std::logic_error when T is not the element type.
    template <class T>
    std::span<T> values()
    {
        requireScalar(MLScalar<T>::dataType);
        return {static_cast<T*>(dataPointer()), static_cast<std::size_t>(count_)};
    }
    template <class T>
    std::span<const T> values() const
    {
        requireScalar(MLScalar<T>::dataType);
        return {static_cast<const T*>(dataPointer()), static_cast<std::size_t>(count_)};
    }

    // Element access through a number: reads widen to double, writes convert to the element type
    // (Float16 rounds to nearest even; integers truncate toward zero and saturate, NaN gives 0).
    // Indexes are checked and throw std::out_of_range.
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double value);
    double value(const std::vector<std::int64_t>& index) const;
    void setValue(const std::vector<std::int64_t>& index, double value);

    // A new array of the same shape holding every element converted to `dataType`.
    std::shared_ptr<MLMultiArray> converted(MLMultiArrayDataType dataType) const;

private:
    struct AlignedFree {
        void operator()(std::byte* bytes) const noexcept;
    };

    std::int64_t checkedLinearIndex(const std::vector<std::int64_t>& index) const;
    void checkLinearIndex(std::int64_t linearIndex) const;
    void requireScalar(MLMultiArrayDataType type) const;

    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_;
    std::int64_t count_ = 0;
    std::unique_ptr<std::byte, AlignedFree> storage_;
};

} // namespace platform
