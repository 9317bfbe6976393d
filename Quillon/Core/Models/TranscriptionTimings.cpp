/*
 * Converts the timings to and from JSON by means of one table that pairs each key with a pointer
 * to its member. toJson and fromJson both walk this table, so the names they write and read cannot
 * drift apart.
 */
#include "Quillon/Core/Models/TranscriptionTimings.hpp"

namespace quillon {

using T = TranscriptionTimings;

// A new timing needs a row here and a larger array size; a member without a row is left out of the
// JSON and keeps its default value on reading. More rows than the size do not compile, while fewer
// leave trailing rows that name no member. Row order is the key order in the output.
const std::array<T::Field, 34> T::fields{{
    {"pipelineStart", &T::pipelineStart},
    {"firstTokenTime", &T::firstTokenTime},
    {"inputAudioSeconds", &T::inputAudioSeconds},
    {"modelLoading", &T::modelLoading},
    {"prewarmLoadTime", &T::prewarmLoadTime},
    {"encoderLoadTime", &T::encoderLoadTime},
    {"decoderLoadTime", &T::decoderLoadTime},
    {"encoderSpecializationTime", &T::encoderSpecializationTime},
    {"decoderSpecializationTime", &T::decoderSpecializationTime},
    {"tokenizerLoadTime", &T::tokenizerLoadTime},
    {"audioLoading", &T::audioLoading},
    {"audioProcessing", &T::audioProcessing},
    {"logmels", &T::logmels},
    {"encoding", &T::encoding},
    {"prefill", &T::prefill},
    {"decodingInit", &T::decodingInit},
    {"decodingLoop", &T::decodingLoop},
    {"decodingPredictions", &T::decodingPredictions},
    {"decodingFiltering", &T::decodingFiltering},
    {"decodingSampling", &T::decodingSampling},
    {"decodingFallback", &T::decodingFallback},
    {"decodingWindowing", &T::decodingWindowing},
    {"decodingKvCaching", &T::decodingKvCaching},
    {"decodingWordTimestamps", &T::decodingWordTimestamps},
    {"decodingNonPrediction", &T::decodingNonPrediction},
    {"totalAudioProcessingRuns", &T::totalAudioProcessingRuns},
    {"totalLogmelRuns", &T::totalLogmelRuns},
    {"totalEncodingRuns", &T::totalEncodingRuns},
    {"totalDecodingLoops", &T::totalDecodingLoops},
    {"totalKVUpdateRuns", &T::totalKVUpdateRuns},
    {"totalTimestampAlignmentRuns", &T::totalTimestampAlignmentRuns},
    {"totalDecodingFallbacks", &T::totalDecodingFallbacks},
    {"totalDecodingWindows", &T::totalDecodingWindows},
    {"fullPipeline", &T::fullPipeline},
}};

nlohmann::ordered_json T::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& field : fields) {
        // The member pointer is applied to this object, so each pass reads a different field
        // through the same expression.
        json[field.name] = this->*field.member;
    }
    return json;
}

T T::fromJson(const nlohmann::ordered_json& json)
{
    T timings;
    for (const auto& field : fields) {
        // Each key in the table is required: at() throws when one is missing, and get<double>()
        // throws for a null or a string. A JSON integer is accepted, so 3 reads as 3.0. Keys that
        // are not in the table are ignored.
        timings.*field.member = json.at(field.name).get<double>();
    }
    return timings;
}

} // namespace quillon
