/*
 * Implements the result of a run: collecting its words, logging its segments and timings, and
 * converting it to and from JSON. The methods read the fields through the locking getters, which
 * return copies, so the loops work on snapshots and hold no lock while they format or log. Two
 * getters called in turn may still see different moments. JSON for segments and timings is
 * delegated to those types.
 */
#include "Quillon/Core/Models/TranscriptionResult.hpp"

#include <cstdio>
#include <string_view>

#include "BrackenCore/Logging.hpp"
#include "Quillon/Utilities/JsonNumbers.hpp"

namespace quillon {

namespace {

using Json = nlohmann::ordered_json;

// The pattern must consume exactly one double. Text beyond 63 characters is cut off by snprintf,
// which still ends it with a null.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A double as its shortest round-trip text with at least one digit after the point ("2.0").
std::string shortestDecimal(double value)
{
    char text[64];
    // Tries one significant digit first and adds one at a time until the text parses back to the
    // same value: 0.1 stops at one digit, 0.25 at two. Seventeen digits are enough for any finite
    // double; NaN never compares equal, so it runs through to the last pass.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    std::string result = text;
    // A whole number printed as "2" becomes "2.0". The letters in the search set keep an exponent
    // form, "inf" and "nan" from getting a suffix.
    if (result.find_first_of(".eEn") == std::string::npos) {
        result += ".0";
    }
    return result;
}

std::string line(std::string_view label, const std::string& value, std::string_view after = "")
{
    return std::string(label) + value + std::string(after);
}

} // namespace

TranscriptionResult::TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments,
                                         std::string language, TranscriptionTimings timings,
                                         std::optional<float> seekTime)
    : text_(std::move(text)),
      segments_(std::move(segments)),
      language_(std::move(language)),
      timings_(timings),
      seekTime_(seekTime)
{
}

std::vector<WordTiming> TranscriptionResult::allWords() const
{
    std::vector<WordTiming> words;
    // The range-for keeps the returned copy alive for the whole loop, so a concurrent setSegments
    // cannot invalidate the iteration.
    for (const auto& segment : segments()) {
        // A segment without word timings adds nothing, so the result is empty when none has them.
        if (segment.words) {
            words.insert(words.end(), segment.words->begin(), segment.words->end());
        }
    }
    return words;
}

void TranscriptionResult::logSegments() const
{
    // Taken once so that the size and the indexed elements belong to the same list; calling
    // segments() in the loop would copy the list each time and could see it shrink.
    const auto all = segments();
    for (std::size_t i = 0; i < all.size(); ++i) {
        bracken::Logging::debug("[Segment " + std::to_string(i) + "] [" + format("%.2f", all[i].start) + " --> " +
                                format("%.2f", all[i].end) + "] " + all[i].text);
    }
}

void TranscriptionResult::logTimings() const
{
    // One copy serves the whole report, so its lines agree with each other even if another task
    // changes the timings meanwhile.
    const auto t = timings();
    // The base for the percentages, in milliseconds: the larger of the two durations, so the loop
    // time stands in while fullPipeline is still 0. With a loop of 3 s and a pipeline of 4 s it is
    // 4000.
    const double total = (t.decodingLoop > t.fullPipeline ? t.decodingLoop : t.fullPipeline) * 1000;
    std::size_t tokenCount = 0;
    for (const auto& segment : segments()) {
        tokenCount += segment.tokens.size();
    }
    // The time goes in unscaled, in seconds, while total is already in milliseconds; keep that
    // difference when adding a line.
    const auto timed = [total](std::string_view label, double time, double runs) {
        return line(label, bracken::Logging::formatTimeWithPercentage(time, runs, total));
    };
    const auto seconds = [](std::string_view label, double value) {
        return line(label, format("%.2f", value), " seconds");
    };
    // Processing time per second of audio: 5 s spent on 20 s of audio gives 0.250, and the speed
    // factor below is its inverse, 4.000.
    const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;
    // Windowing is shown without the word-timestamp time, which has its own line: 0.5 s of
    // windowing with 0.2 s of word timestamps counts as 0.3 s. Tokens per Second is based on the
    // number of decoding loops, not on tokenCount. The labels are padded with spaces so that the
    // values line up.
    const std::vector<std::string> lines{
        "---- Transcription Timings ----",
        timed("Audio Load:          ", t.audioLoading, 1),
        timed("Audio Processing:    ", t.audioProcessing, t.totalAudioProcessingRuns),
        timed("Mels:                ", t.logmels, t.totalLogmelRuns),
        timed("Encoding:            ", t.encoding, t.totalEncodingRuns),
        timed("Matrices Init:       ", t.decodingInit, 1),
        timed("Prefill:             ", t.prefill, 1),
        timed("Decoding:            ", t.decodingPredictions, t.totalDecodingLoops),
        timed("Non-inference:       ", t.decodingNonPrediction, t.totalDecodingLoops),
        timed("- Logit Filtering:   ", t.decodingFiltering, t.totalDecodingLoops),
        timed("- Sampling:          ", t.decodingSampling, t.totalDecodingLoops),
        timed("- Kv Caching:        ", t.decodingKvCaching, t.totalKVUpdateRuns),
        timed("- Word Timestamps:   ", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns),
        timed("- Windowing:         ", t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows),
        timed("Fallbacks:           ", t.decodingFallback, t.totalDecodingFallbacks),
        timed("Decoding Full Loop:  ", t.decodingLoop, t.totalDecodingLoops),
        "-------------------------------",
        seconds("Model Load Time:               ", t.modelLoading),
        seconds("- Prewarm:                     ", t.prewarmLoadTime),
        seconds("- Encoder:                     ", t.encoderLoadTime),
        seconds("- Decoder:                     ", t.decoderLoadTime),
        seconds("- Tokenizer:                   ", t.tokenizerLoadTime),
        seconds("Inference Duration (Global):   ", t.fullPipeline),
        seconds("- Decoding Loop (Avg/window):  ", t.decodingLoop / t.totalAudioProcessingRuns),
        line("- Audio Windows:               ", format("%.2f", t.totalAudioProcessingRuns)),
        seconds("Time to first token:           ", t.firstTokenTime - t.pipelineStart),
        line("Total Tokens:                  ", std::to_string(tokenCount)),
        line("Tokens per Second:             ", format("%.2f", t.totalDecodingLoops / t.fullPipeline), " tok/s"),
        line("Real Time Factor:              ", format("%.3f", realTimeFactor)),
        line("Speed Factor:                  ", format("%.3f", 1 / realTimeFactor)),
        line("Fallbacks:                     ", shortestDecimal(t.totalDecodingFallbacks)),
    };
    std::string message;
    for (const auto& text : lines) {
        // The newline goes before each line except the first, so the message has none at its end.
        message += (message.empty() ? "" : "\n") + text;
    }
    bracken::Logging::info(message);
}

Json TranscriptionResult::toJson() const
{
    // An ordered_json object keeps insertion order, so the order of these assignments is the order
    // of keys in the output.
    Json json = Json::object();
    json["text"] = text();
    Json segmentsJson = Json::array();
    for (const auto& segment : segments()) {
        segmentsJson.push_back(segment.toJson());
    }
    json["segments"] = std::move(segmentsJson);
    json["language"] = language();
    json["timings"] = timings().toJson();
    // Read once, so the presence test and the dereference see the same value even if setSeekTime
    // runs in between.
    const auto seek = seekTime();
    json["seekTime"] = seek ? floatJson(*seek) : Json(nullptr);
    return json;
}

// A missing key makes at() throw nlohmann's out_of_range, and a wrong type its type_error, so no
// partly filled result is returned.
TranscriptionResult TranscriptionResult::fromJson(const Json& json)
{
    std::vector<TranscriptionSegment> segments;
    for (const auto& segment : json.at("segments")) {
        segments.push_back(TranscriptionSegment::fromJson(segment));
    }
    const auto& seek = json.at("seekTime");
    // The braces construct the returned object in place, so the lock-holding fields need not be
    // copied or moved.
    return {json.at("text").get<std::string>(), std::move(segments), json.at("language").get<std::string>(),
            TranscriptionTimings::fromJson(json.at("timings")),
            seek.is_null() ? std::nullopt : std::optional<float>(floatFromJson(seek))};
}

} // namespace quillon
