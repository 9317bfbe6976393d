#pragma once

#include <string>

namespace bracken {

// What a model holder is doing; the even cases are work in progress.
enum class ModelState { unloading, unloaded, loading, loaded, prewarming, prewarmed, downloading, downloaded };

// "Unloading", "Unloaded", "Loading", "Loaded", "Specializing", "Specialized", "Downloading", "Downloaded".
std::string to_string(ModelState state);
bool isBusy(ModelState state) noexcept;

} // namespace bracken
