#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarnwellCore/Commercial/DeviceLinkErrorCode.hpp"
#include "TarnwellCore/Commercial/LinkedDeviceSummary.hpp"

namespace tarnwell {

// A failed link request. what() is the developer text; userFacingMessage() the text the settings
// screens show.
class DeviceLinkError : public std::runtime_error {
public:
    enum class Case {
        server,          // the service refused; see code(), statusCode(), limit(), blockingDevices()
        transport,       // the request could not be built or sent; see underlying()
        invalidBaseURL,  // the base URL with the path did not parse
        invalidResponse, // the reply was not HTTP, or a success reply was unreadable
    };

    static DeviceLinkError server(DeviceLinkErrorCode code, int statusCode, std::optional<std::int64_t> limit,
                                  std::vector<LinkedDeviceSummary> blockingDevices);
    // `description` is the underlying error's own text.
    static DeviceLinkError transport(std::string description);
    static DeviceLinkError invalidBaseURL(std::string baseURL);
    static DeviceLinkError invalidResponse();

    Case kind() const { return kind_; }
    DeviceLinkErrorCode code() const { return code_; }
    int statusCode() const { return statusCode_; }
    const std::optional<std::int64_t>& limit() const { return limit_; }
    const std::vector<LinkedDeviceSummary>& blockingDevices() const { return blockingDevices_; }

    std::string userFacingMessage() const;
    // The user text of a refusal by the service.
    static std::string message(DeviceLinkErrorCode code, std::optional<std::int64_t> limit,
                               const std::vector<LinkedDeviceSummary>& devices);

private:
    DeviceLinkError(Case kind, std::string description);

    Case kind_;
    DeviceLinkErrorCode code_ = DeviceLinkErrorCode::unknown;
    int statusCode_ = 0;
    std::optional<std::int64_t> limit_;
    std::vector<LinkedDeviceSummary> blockingDevices_;
};

} // namespace tarnwell
