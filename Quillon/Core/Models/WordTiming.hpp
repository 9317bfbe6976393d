#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon {

struct WordTiming {
    std::string word; // usually with its leading space
    std::vector<std::int64_t> tokens;
    float start = 0;
    float end = 0;
    float probability = 0;

    float duration() const { return end - start; }
    bool operator==(const WordTiming&) const = default;

    nlohmann::ordered_json toJson() const;
    static WordTiming fromJson(const nlohmann::ordered_json& json);
};

} // namespace quillon

// Over every field in order, consistent with ==.
template <>
struct std::hash<quillon::WordTiming> {
    std::size_t operator()(const quillon::WordTiming& word) const noexcept;
};
