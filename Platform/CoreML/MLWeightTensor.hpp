#pragma once

#include "Platform/CoreML/MLMultiArrayDataType.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// One named tensor of weights.bin, as listed in model.json; the bytes stay in the mapped file.
struct MLWeightTensor {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> shape;
    std::span<const std::byte> bytes;

    std::int64_t count() const noexcept { return static_cast<std::int64_t>(bytes.size() / elementSize(dataType)); }

    // Throws std::logic_error when T is not the element type.
    template <class T>
    std::span<const T> values() const
    {
        if (MLScalar<T>::dataType != dataType) {
            throw std::logic_error("Weight " + name + " holds " + to_string(dataType) + ", not " +
                                   to_string(MLScalar<T>::dataType));
        }
        return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
    }
};

} // namespace platform
