#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "Platform/Net/HttpHeaders.hpp"

namespace platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // Absent: no body is sent (and no "Content-Type" is added for one).
    std::optional<std::string> body;
    // Longest wait for data on this request; absent: the session's request time-out.
    std::optional<std::chrono::milliseconds> timeout;
    // Longest body kept in memory (by `send`, and by `download` for a status that is not a
    // success); a longer one, or one announced longer, ends the transfer with
    // HttpError::Code::dataLengthExceedsMaximum before it is buffered. Absent: no bound.
    std::optional<std::size_t> maximumBodySize;
};

} // namespace platform
