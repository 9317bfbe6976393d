/*
 * Converts the channel choice to and from a JSON object whose single key names the case and whose
 * "_0" member holds its value.
 */
#include "Quillon/Core/Audio/AudioInputConfig.hpp"

namespace quillon {

using Json = nlohmann::ordered_json;

Json AudioInputConfig::toJson(const ChannelMode& mode)
{
    Json payload = Json::object();
    Json json = Json::object();
    if (const auto* sum = std::get_if<SumChannels>(&mode)) {
        // An absent list is written as {"sumChannels":{}}, but an empty one as {"_0":[]} inside,
        // so the two stay distinct when read back.
        if (sum->channels) {
            payload["_0"] = *sum->channels;
        }
        json["sumChannels"] = std::move(payload);
    } else {
        payload["_0"] = std::get<SpecificChannel>(mode).index;
        json["specificChannel"] = std::move(payload);
    }
    return json;
}

AudioInputConfig::ChannelMode AudioInputConfig::channelModeFromJson(const Json& json)
{
    using nlohmann::detail::type_error;
    if (!json.is_object() || json.size() != 1 || !(json.contains("sumChannels") || json.contains("specificChannel"))) {
        throw type_error::create(302, "Invalid number of keys found, expected one.", &json);
    }
    if (json.contains("specificChannel")) {
        // A missing "_0" makes the library throw here, since a single channel has no default.
        return SpecificChannel{json.at("specificChannel").at("_0").get<int>()};
    }
    const auto& payload = json.at("sumChannels");
    if (!payload.is_object()) {
        throw type_error::create(302, "sumChannels payload must be an object", &json);
    }
    // A null list is read like a missing one: all channels.
    if (!payload.contains("_0") || payload.at("_0").is_null()) {
        return SumChannels{};
    }
    return SumChannels{payload.at("_0").get<std::vector<int>>()};
}

} // namespace quillon
