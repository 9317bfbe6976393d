#include "Quillon/Core/Models/WordTiming.hpp"

#include "Quillon/Utilities/JsonNumbers.hpp"

namespace quillon {

nlohmann::ordered_json WordTiming::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["word"] = word;
    json["tokens"] = tokens;
    json["start"] = floatJson(start);
    json["end"] = floatJson(end);
    json["probability"] = floatJson(probability);
    return json;
}

WordTiming WordTiming::fromJson(const nlohmann::ordered_json& json)
{
    return {
        .word = json.at("word").get<std::string>(),
        .tokens = json.at("tokens").get<std::vector<std::int64_t>>(),
        .start = floatFromJson(json.at("start")),
        .end = floatFromJson(json.at("end")),
        .probability = floatFromJson(json.at("probability")),
    };
}

} // namespace quillon
