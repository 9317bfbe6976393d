#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace platform {

// Read access to a safetensors file: an 8-byte little-endian header length, a JSON
// header of tensors (dtype, shape, byte range), then the raw data. Tensors are read on
// demand and converted to float32; F32, F16 and BF16 are understood.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::uint64_t begin = 0; // byte offsets into the data section
        std::uint64_t end = 0;
    };

    // Throws std::runtime_error naming the file when it is not a well-formed safetensors file.
    explicit SafetensorsFile(std::filesystem::path path);

    [[nodiscard]] bool contains(const std::string& name) const;
    [[nodiscard]] const Entry& entry(const std::string& name) const;
    [[nodiscard]] std::vector<float> readFloat32(const std::string& name) const;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::uint64_t dataStart_ = 0;
    std::map<std::string, Entry> entries_;
};

} // namespace platform
