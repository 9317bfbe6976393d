#pragma once

#include "Platform/CoreML/MLWeightTensor.hpp"
#include "Platform/CoreML/MappedFile.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The tensors of a model folder's weights.bin, located by the "weights" table of model.json.
// Immutable once built, so predictions on any thread may read it.
class MLModelWeights {
public:
    MLModelWeights() = default; // no tensors
    // Every entry of `table` is checked against the file: known data type, positive dimensions,
    // an offset aligned to the element size and an extent inside the file. Throws MLModelError
    // naming `file` and the tensor otherwise.
    MLModelWeights(const std::filesystem::path& file, const nlohmann::json& table);

    // Throws MLModelError naming the tensor when it is missing.
    const MLWeightTensor& tensor(std::string_view name) const;
    const MLWeightTensor* find(std::string_view name) const;
    const std::map<std::string, MLWeightTensor, std::less<>>& tensors() const noexcept { return tensors_; }

private:
    std::filesystem::path file_;
    std::shared_ptr<const MappedFile> mapping_;
    std::map<std::string, MLWeightTensor, std::less<>> tensors_;
};

} // namespace platform
