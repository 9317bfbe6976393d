#pragma once

#include <nlohmann/json.hpp>

namespace quillon {

// A 32-bit float written as its shortest decimal text ("0.1", not 0.10000000149011612),
// as the engine's JSON files have always carried it. JSON has no infinity or NaN: those throw.
nlohmann::ordered_json floatJson(float value);

// Reads a JSON number as a 32-bit float; throws the JSON library's type error otherwise.
float floatFromJson(const nlohmann::ordered_json& json);

} // namespace quillon
