#pragma once

#include <string>

#include "Platform/Net/HttpHeaders.hpp"

namespace platform {

// The final response of a transfer (after redirects).
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
    // The major version of the HTTP it came in: 1 (1.0 and 1.1), 2 or 3.
    int httpVersion = 1;
};

// Whether nothing but the connection's close ended the body: an HTTP/1.x response with neither a
// Content-Length nor the chunked coding. Such a body, cut short, looks whole. An HTTP/2 or 3
// stream ends explicitly, a body of announced length is checked against it and a chunked one ends
// with its last chunk: cut short, each fails the transfer.
bool isCloseDelimited(const HttpResponse& response);

} // namespace platform
