/*
 * Converts the plain result value to and from JSON. Segments and timings go through their own
 * types' conversions, and this code handles the text, the language and the optional seek time.
 * Reading fills a local value field by field, so an exception leaves the caller with nothing
 * half-read.
 */
#include "Quillon/Core/Models/TranscriptionResultStruct.hpp"

#include "Quillon/Utilities/JsonNumbers.hpp"

namespace quillon {

using Json = nlohmann::ordered_json;

Json TranscriptionResultStruct::toJson() const
{
    Json json = Json::object();
    json["text"] = text;
    Json segmentsJson = Json::array();
    for (const auto& segment : segments) segmentsJson.push_back(segment.toJson());
    json["segments"] = std::move(segmentsJson);
    json["language"] = language;
    json["timings"] = timings.toJson();
    // TranscriptionResult::fromJson requires this key and so rejects JSON written here without a
    // seek time, whereas the null that TranscriptionResult writes is accepted below.
    if (seekTime) json["seekTime"] = floatJson(*seekTime);
    return json;
}

TranscriptionResultStruct TranscriptionResultStruct::fromJson(const Json& json)
{
    TranscriptionResultStruct result{.text = json.at("text").get<std::string>(),
                                     .segments = {},
                                     .language = {},
                                     .timings = {},
                                     .seekTime = std::nullopt};
    for (const auto& segment : json.at("segments")) result.segments.push_back(TranscriptionSegment::fromJson(segment));
    result.language = json.at("language").get<std::string>();
    result.timings = TranscriptionTimings::fromJson(json.at("timings"));
    // find() is used because at() would throw for a missing key. The end test must come first,
    // since the end iterator may not be dereferenced.
    if (const auto seek = json.find("seekTime"); seek != json.end() && !seek->is_null()) {
        result.seekTime = floatFromJson(*seek);
    }
    return result;
}

} // namespace quillon
