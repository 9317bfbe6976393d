#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Writes a safetensors file tensor by tensor: the header (declared up front) first, then
// each tensor's data in declaration order, as float32 ("F32") or float16 ("F16").
class SafetensorsWriter {
public:
    struct Tensor {
        std::string name;
        std::vector<std::int64_t> shape;
    };

    // Throws std::runtime_error when the file cannot be written, std::invalid_argument for an
    // unknown dtype.
    SafetensorsWriter(const std::filesystem::path& path, std::vector<Tensor> tensors, const std::string& dtype);

    // The next tensor's values; throws std::logic_error when they do not fit its shape.
    void append(std::span<const float> values);
    // Throws std::logic_error when tensors are missing, std::runtime_error on a write error.
    void finish();

private:
    std::filesystem::path path_;
    std::vector<Tensor> tensors_;
    std::string dtype_;
    std::ofstream out_;
    std::size_t next_ = 0;
};

} // namespace platform
