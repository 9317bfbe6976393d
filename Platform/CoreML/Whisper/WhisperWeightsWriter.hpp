#pragma once

#include "Platform/CoreML/MLMultiArrayDataType.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Streams tensors into a model folder's weights.bin, stored as float32 or float16, and builds
// the "weights" table of its model.json.
class WhisperWeightsWriter {
public:
    // Throws WhisperConversionError (writeFailed) when the file cannot be created.
    WhisperWeightsWriter(const std::filesystem::path& weightsFile, MLMultiArrayDataType storedType);

    // Stores `values` narrowed to the stored type; throws WhisperConversionError when the write
    // fails (notEnoughSpace for a full disk, else writeFailed).
    void add(const std::string& name, const std::vector<std::int64_t>& shape, std::span<const float> values);
    // Closes the file and returns the table; throws as add does.
    nlohmann::json finish();

private:
    void write(const void* data, std::size_t bytes);
    [[noreturn]] void failed() const;

    std::filesystem::path file_;
    MLMultiArrayDataType storedType_;
    std::ofstream out_;
    std::uint64_t offset_ = 0;
    nlohmann::json table_ = nlohmann::json::array();
    std::vector<Float16> narrowed_; // scratch for float16 storage, reused across tensors
};

} // namespace platform
