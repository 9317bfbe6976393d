#pragma once

#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon {

// Which input channels become the engine's mono signal.
struct AudioInputConfig {
    // Mix the listed channels (absent or empty: all of them).
    struct SumChannels {
        std::optional<std::vector<int>> channels;
        bool operator==(const SumChannels&) const = default;
    };
    // Take one channel alone.
    struct SpecificChannel {
        int index = 0;
        bool operator==(const SpecificChannel&) const = default;
    };
    using ChannelMode = std::variant<SumChannels, SpecificChannel>;

    ChannelMode channelMode = SumChannels{};

    bool operator==(const AudioInputConfig&) const = default;

    // {"sumChannels":{"_0":[…]}} (the list left out when absent) or {"specificChannel":{"_0":n}}.
    static nlohmann::ordered_json toJson(const ChannelMode& mode);
    // Throws the JSON library's type error, "Invalid number of keys found, expected one.", unless
    // exactly one of the two case names is present.
    static ChannelMode channelModeFromJson(const nlohmann::ordered_json& json);
};

} // namespace quillon
