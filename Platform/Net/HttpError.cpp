/*
 * Gives each error code a short English name and joins it with the detail to form the exception's
 * message.
 */
#include "Platform/Net/HttpError.hpp"

namespace platform {
namespace {

// An empty detail leaves the bare name. With one, timedOut and "no data for 60000 ms" give "the
// request timed out: no data for 60000 ms".
std::string describe(HttpError::Code code, const std::string& detail)
{
    std::string text(HttpError::name(code));
    if (!detail.empty()) {
        text += ": " + detail;
    }
    return text;
}

} // namespace

// The base class is initialised first, so describe reads the detail before it is moved into the
// member.
HttpError::HttpError(Code code, std::string detail)
    : std::runtime_error(describe(code, detail)), code_(code), detail_(std::move(detail))
{
}

std::string_view HttpError::name(Code code)
{
    switch (code) {
    case Code::badURL:
        return "bad URL";
    case Code::timedOut:
        return "the request timed out";
    case Code::unsupportedURL:
        return "unsupported URL";
    case Code::cannotFindHost:
        return "cannot find host";
    case Code::cannotConnectToHost:
        return "cannot connect to host";
    case Code::networkConnectionLost:
        return "the network connection was lost";
    case Code::httpTooManyRedirects:
        return "too many redirects";
    case Code::notConnectedToInternet:
        return "not connected to the internet";
    case Code::badServerResponse:
        return "bad server response";
    case Code::dataLengthExceedsMaximum:
        return "response body too long";
    case Code::secureConnectionFailed:
        return "secure connection failed";
    case Code::serverCertificateUntrusted:
        return "server certificate untrusted";
    case Code::cannotWriteToFile:
        return "cannot write to file";
    // Leaves the switch for the final return, which also serves a number that matches no
    // enumerator.
    case Code::unknown:
        break;
    }
    return "unknown network error";
}

} // namespace platform
