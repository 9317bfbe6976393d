#pragma once

#include "Platform/CoreML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace bracken::ModelUtilities {

// F/N.mlmodelc, unless only the package's model file F/N.mlpackage/Data/com.apple.CoreML/model.mlmodel
// exists. A missing model yields the compiled path; loading it reports the failure.
std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name);
// With `recursive`: F/N.mlmodelc when it exists, else the first N.mlmodelc anywhere below F,
// else F/N.mlmodelc. Packages are not considered.
std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name, bool recursive);
// The first compiled model directly in F (in listing order), else the model file of the first
// package, else nothing (also for a folder that cannot be listed).
std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& folder);

// Dimension `position` of a named multi-array input or output; nothing for an absent model, an
// unknown name, a feature that is not a constrained multi-array, or a position outside its shape.
std::optional<std::int64_t> getModelInputDimension(const std::shared_ptr<const platform::MLModel>& model,
                                                   const std::string& name, int position);
std::optional<std::int64_t> getModelOutputDimension(const std::shared_ptr<const platform::MLModel>& model,
                                                    const std::string& name, int position);

// Alternative spellings of the two lookups above.
inline std::optional<std::int64_t> getModelInputDimention(const std::shared_ptr<const platform::MLModel>& model,
                                                          const std::string& name, int position)
{
    return getModelInputDimension(model, name, position);
}
inline std::optional<std::int64_t> getModelOutputDimention(const std::shared_ptr<const platform::MLModel>& model,
                                                           const std::string& name, int position)
{
    return getModelOutputDimension(model, name, position);
}

} // namespace bracken::ModelUtilities
