#pragma once

#include <chrono>

#include "Platform/Net/HttpSessionConfiguration.hpp"

namespace tarnwell {

// How long a cloud client waits: `request` bounds each request it sends; its session adds a limit
// without data (`sessionRequest`) and one for a whole transfer (`sessionResource`).
struct CloudTimeouts {
    std::chrono::seconds request;
    std::chrono::seconds sessionRequest;
    std::chrono::seconds sessionResource;

    // Each cloud client's limits, side by side: speech to text (a whole recording goes up), the
    // native Gemini client, and each call of the clean-up cascade.
    static const CloudTimeouts speechToText;
    static const CloudTimeouts gemini;
    static const CloudTimeouts cascade;

    // The session's configuration under these limits.
    constexpr platform::HttpSessionConfiguration session() const
    {
        return {.requestTimeout = sessionRequest, .resourceTimeout = sessionResource};
    }
};

inline constexpr CloudTimeouts CloudTimeouts::speechToText{.request = std::chrono::seconds(30),
                                                           .sessionRequest = std::chrono::seconds(45),
                                                           .sessionResource = std::chrono::seconds(120)};
inline constexpr CloudTimeouts CloudTimeouts::gemini{.request = std::chrono::seconds(20),
                                                     .sessionRequest = std::chrono::seconds(45),
                                                     .sessionResource = std::chrono::seconds(120)};
inline constexpr CloudTimeouts CloudTimeouts::cascade{.request = std::chrono::seconds(20),
                                                      .sessionRequest = std::chrono::seconds(30),
                                                      .sessionResource = std::chrono::seconds(60)};

} // namespace tarnwell
