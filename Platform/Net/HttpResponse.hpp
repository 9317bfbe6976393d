#pragma once

#include <string>

#include "Platform/Net/HttpHeaders.hpp"

namespace platform {

// The final response of a transfer (after redirects).
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
};

} // namespace platform
