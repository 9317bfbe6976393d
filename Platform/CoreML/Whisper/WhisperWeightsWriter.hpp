#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Streams float32 tensors into a model folder's weights.bin and builds the "weights" table
// of its model.json.
class WhisperWeightsWriter {
public:
    explicit WhisperWeightsWriter(const std::filesystem::path& weightsFile);

    void add(const std::string& name, const std::vector<std::int64_t>& shape, std::span<const float> values);
    // Closes the file and returns the table; throws std::runtime_error on a write error.
    nlohmann::json finish();

private:
    std::filesystem::path file_;
    std::ofstream out_;
    std::uint64_t offset_ = 0;
    nlohmann::json table_ = nlohmann::json::array();
};

} // namespace platform
