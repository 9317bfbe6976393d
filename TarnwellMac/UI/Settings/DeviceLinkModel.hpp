#pragma once

#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/UI/Published.hpp"
#include "TarnwellCore/Commercial/DeviceLinkService.hpp"
#include "TarnwellCore/Commercial/DeviceLinkStatus.hpp"
#include "TarnwellCore/Commercial/ServiceDeviceValues.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The state behind the linked-devices section: this identity's link status, the redeem of a code
// typed on this Mac, and the two unlinks (a device of the owner's, or this Mac itself). Each
// operation has a busy flag and a text of its own; a redeem or unlink that succeeds stays busy
// through the refresh that follows it, so its control shows the new status when it lets go.
// Operations never fail (every failure lands in a message), check no busy state and queue
// nothing. Keeps nothing on disk. Lives on the main executor: its fields are written only between
// the awaits of its operations, which resume there. The status, the code field and the texts are
// written (and their watchers told) only when their value changes.
class DeviceLinkModel {
public:
    static constexpr std::string_view notALinkCodeMessage =
        "That doesn't look like a link code. Codes are 10 letters and numbers.";
    // What this device calls itself when it redeems a code.
    static constexpr std::string_view deviceLabel = ServiceDeviceValues::deviceLabel;
    static constexpr std::string_view platformName = ServiceDeviceValues::platformName;

    // `identity` is read afresh for every call, off the main executor (the account's: it throws
    // IdentityUnavailableError while it cannot be read, which the operations show as their error);
    // `baseURL` is the service's own API. `service` must outlive the model.
    DeviceLinkModel(const DeviceLinkService& service, std::function<platform::Task<std::string>()> identity,
                    std::string baseURL);
    DeviceLinkModel(const DeviceLinkModel&) = delete;
    DeviceLinkModel& operator=(const DeviceLinkModel&) = delete;

    // The last status fetched; a failed refresh leaves it, and nothing ever clears it.
    platform::Published<std::optional<DeviceLinkStatus>> status;
    platform::Published<bool> isLoadingStatus{false};
    platform::Published<std::optional<std::string>> loadErrorMessage;
    // The code field's text, edited by the section; emptied by a successful redeem.
    platform::Published<std::string> manualCodeField;
    platform::Published<bool> isRedeeming{false};
    platform::Published<std::optional<std::string>> redeemErrorMessage;
    platform::Published<std::optional<std::string>> redeemSuccessMessage;
    // The id of the device whose unlink runs; with overlapping unlinks, the last one started, and
    // cleared by whichever ends first.
    platform::Published<std::optional<std::string>> unlinkingDeviceID;
    platform::Published<bool> isUnlinkingSelf{false};
    platform::Published<std::optional<std::string>> actionErrorMessage;

    // Fetches the status. Clears loadErrorMessage at its start; on failure sets it and keeps the
    // status.
    platform::Task<void> refresh();
    // Redeems the typed code as this Mac. A text that is not a link code only sets
    // notALinkCodeMessage (nothing is sent and the other texts stay). Otherwise clears both redeem
    // texts; on success sets "Linked to <owner>.", empties the field and refreshes; on failure
    // sets redeemErrorMessage and keeps the field.
    platform::Task<void> redeemManualCode();
    // Unlinks one of the owner's devices, then refreshes; a failure sets actionErrorMessage.
    platform::Task<void> unlinkDevice(std::string id);
    // Unlinks this Mac from its owner, then refreshes; a failure sets actionErrorMessage.
    platform::Task<void> unlinkSelf();

    // The user text of a failed link call: a DeviceLinkError's own text, else the text of a
    // server that could not be reached.
    static std::string errorText(const std::exception& error);

private:
    const DeviceLinkService& service_;
    std::function<platform::Task<std::string>()> identity_;
    std::string baseURL_;
    platform::Logger log_;
};

} // namespace tarnwell
