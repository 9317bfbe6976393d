#pragma once

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace quillon {

// Seconds spent in each stage of a run, and counts (the fields named "total…").
// `pipelineStart` and `firstTokenTime` are clock readings; the largest finite double means
// "not taken yet", so that the minimum with a real reading yields that reading.
struct TranscriptionTimings {
    static constexpr double notYetTaken = std::numeric_limits<double>::max();

    double pipelineStart = notYetTaken;
    double firstTokenTime = notYetTaken;
    double inputAudioSeconds = 0.001;
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double prefill = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;

    struct Field {
        const char* name;
        double TranscriptionTimings::*member;
    };
    // Every field with its JSON key, in declaration order.
    static const std::array<Field, 34> fields;

    double tokensPerSecond() const { return totalDecodingLoops / fullPipeline; }
    double realTimeFactor() const { return fullPipeline / inputAudioSeconds; }
    double speedFactor() const { return inputAudioSeconds / fullPipeline; }

    bool operator==(const TranscriptionTimings&) const = default;

    nlohmann::ordered_json toJson() const;
    // Every key is required; throws the JSON library's error otherwise.
    static TranscriptionTimings fromJson(const nlohmann::ordered_json& json);
};

} // namespace quillon
