#pragma once

#include <nlohmann/json.hpp>

namespace tarnwell {

// The body of a POST that carries no data: "{}".
struct EmptyBody {};

void to_json(nlohmann::ordered_json& json, const EmptyBody& body);

} // namespace tarnwell
