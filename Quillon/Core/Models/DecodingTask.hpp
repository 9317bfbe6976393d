#pragma once

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace quillon {

enum class DecodingTask { transcribe, translate };

inline constexpr std::array<DecodingTask, 2> allDecodingTasks{DecodingTask::transcribe, DecodingTask::translate};

std::string to_string(DecodingTask task);

// Coded as an object with one member named after the case, holding an empty object.
nlohmann::ordered_json toJson(DecodingTask task);
DecodingTask decodingTaskFromJson(const nlohmann::ordered_json& json);

} // namespace quillon
