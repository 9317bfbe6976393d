/*
 * Decides from the version and two header fields whether only the connection's close marked the
 * end of a body.
 */
#include "Platform/Net/HttpResponse.hpp"

#include <algorithm>
#include <cctype>

namespace platform {

bool isCloseDelimited(const HttpResponse& response)
{
    if (response.httpVersion >= 2 || response.headers.contains("Content-Length")) {
        return false;
    }
    auto coding = response.headers.value("Transfer-Encoding").value_or("");
    // Lower case first, so that "Chunked" is found too.
    std::transform(coding.begin(), coding.end(), coding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return coding.find("chunked") == std::string::npos;
}

} // namespace platform
