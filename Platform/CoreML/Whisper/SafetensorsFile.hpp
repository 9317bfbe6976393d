#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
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

    // The format's own bound on the JSON header.
    static constexpr std::uint64_t maximumHeaderBytes = 100'000'000;

    // Throws std::runtime_error naming the file when it is not a well-formed safetensors file: a
    // header longer than maximumHeaderBytes or nested too deep, a tensor of unknown dtype, of a
    // shape whose byte count overflows, or whose bytes do not match its shape.
    explicit SafetensorsFile(std::filesystem::path path);

    [[nodiscard]] bool contains(const std::string& name) const;
    [[nodiscard]] const Entry& entry(const std::string& name) const;
    // The tensor's values; empty for a tensor of no elements.
    [[nodiscard]] std::vector<float> readFloat32(const std::string& name) const;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    Entry readEntry(const std::string& name, const nlohmann::json& value, std::uint64_t dataSize) const;

    std::filesystem::path path_;
    std::uint64_t dataStart_ = 0;
    std::map<std::string, Entry> entries_;
};

} // namespace platform
