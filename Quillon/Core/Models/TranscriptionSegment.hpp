#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillon/Core/Models/WordTiming.hpp"

namespace quillon {

// One timed piece of an engine result. Equality is member-wise: a NaN field makes a segment
// unequal to itself, -0 equals +0.
struct TranscriptionSegment {
    std::int64_t id = 0;
    std::int64_t seek = 0; // sample index of the window the segment came from
    float start = 0;
    float end = 0;
    std::string text;
    std::vector<std::int64_t> tokens;
    std::vector<std::map<std::int64_t, float>> tokenLogProbs;
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    std::optional<std::vector<WordTiming>> words;

    float duration() const { return end - start; }
    bool operator==(const TranscriptionSegment&) const = default;

    // "words" is left out when absent; on reading it may be missing or null.
    nlohmann::ordered_json toJson() const;
    static TranscriptionSegment fromJson(const nlohmann::ordered_json& json);
};

} // namespace quillon

// Over every field in order (lists by count, then elements; `words` by presence, then the list),
// consistent with ==.
template <>
struct std::hash<quillon::TranscriptionSegment> {
    std::size_t operator()(const quillon::TranscriptionSegment& segment) const noexcept;
};
