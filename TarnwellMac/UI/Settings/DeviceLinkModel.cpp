/*
 * Runs the link calls and turns each outcome into published fields that a view can watch. Every
 * operation takes the same path: read the identity, await the service, then publish either the
 * result or an error text from errorText. The redeem and both unlinks finish by awaiting refresh,
 * which is where the status gets written. Cancellation alone is rethrown to the caller and leaves
 * no message.
 */
#include "TarnwellMac/UI/Settings/DeviceLinkModel.hpp"

#include "Platform/Runtime/CancellationError.hpp"
#include "TarnwellCore/Commercial/DeviceLinkCode.hpp"
#include "TarnwellCore/Commercial/DeviceLinkError.hpp"
#include "TarnwellCore/Commercial/IdentityUnavailableError.hpp"
#include "TarnwellMac/UI/Settings/DeviceLinkText.hpp"
#include "TarnwellMac/UI/Stats/BusyScope.hpp"

#include <utility>

namespace tarnwell {

namespace {

// Writes only a changed value, so watchers hear of changes and nothing else.
template <class T, class V>
void assign(platform::Published<T>& field, V&& value)
{
    // Clearing a message that is already empty, for example, publishes nothing.
    if (!(field.get() == value)) {
        field.set(std::forward<V>(value));
    }
}

} // namespace

DeviceLinkModel::DeviceLinkModel(const DeviceLinkService& service,
                                 std::function<platform::Task<std::string>()> identity, std::string baseURL)
    : service_(service),
      identity_(std::move(identity)),
      baseURL_(std::move(baseURL)),
      log_("com.tarnwell.core", "device-link-ui")
{
}

// Decides by the dynamic type. Anything that is neither a link error nor an identity error is
// wrapped as a transport error first, so its raw what() is not returned directly.
std::string DeviceLinkModel::errorText(const std::exception& error)
{
    if (const auto* linkError = dynamic_cast<const DeviceLinkError*>(&error)) {
        return linkError->userFacingMessage();
    }
    if (dynamic_cast<const IdentityUnavailableError*>(&error) != nullptr) {
        return error.what();
    }
    return DeviceLinkError::transport(error.what()).userFacingMessage();
}

platform::Task<void> DeviceLinkModel::refresh()
{
    // Held in the coroutine frame, so it spans both awaits and every way out, a throw included.
    BusyScope loading(isLoadingStatus);
    assign(loadErrorMessage, std::nullopt);
    try {
        auto reading = identity_();
        const std::string identity = co_await std::move(reading);
        auto listing = service_.list(identity, baseURL_);
        DeviceLinkStatus fetched = co_await std::move(listing);
        assign(status, std::optional(std::move(fetched)));
    } catch (const platform::CancellationError&) {
        // This handler stands ahead of the general one so that a cancelled load, such as one cut
        // short by hiding the section, does not end up as an error text.
        throw;
    } catch (const std::exception& error) {
        assign(loadErrorMessage, std::optional(errorText(error)));
    }
}

platform::Task<void> DeviceLinkModel::redeemManualCode()
{
    const std::optional<std::string> code = DeviceLinkCode::normalize(manualCodeField.get());
    if (!code) {
        assign(redeemErrorMessage, std::optional<std::string>(notALinkCodeMessage));
        co_return;
    }
    BusyScope redeeming(isRedeeming);
    assign(redeemErrorMessage, std::nullopt);
    assign(redeemSuccessMessage, std::nullopt);
    // Declared outside the try because the success steps below still need it.
    DeviceLinkRedemption redemption;
    try {
        auto reading = identity_();
        const std::string identity = co_await std::move(reading);
        auto redeem = service_.redeem(*code, std::string(deviceLabel), std::string(platformName), identity, baseURL_);
        redemption = co_await std::move(redeem);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        assign(redeemErrorMessage, std::optional(errorText(error)));
        co_return;
    }
    // Reached only once the service has accepted the code, since each handler above leaves the
    // coroutine.
    assign(redeemSuccessMessage, std::optional(DeviceLinkText::linkedTo(redemption.ownerLabel)));
    assign(manualCodeField, std::string());
    log_.notice("[DeviceLinkModel] manual code redeemed");
    // Runs outside the try: a failed refresh sets loadErrorMessage and leaves the success text of
    // the redeem standing.
    auto following = refresh();
    co_await std::move(following);
}

platform::Task<void> DeviceLinkModel::unlinkDevice(std::string id)
{
    // Takes a copy, because id itself is moved into the service call further down.
    assign(unlinkingDeviceID, std::optional(id));
    assign(actionErrorMessage, std::nullopt);
    try {
        auto reading = identity_();
        const std::string identity = co_await std::move(reading);
        auto unlink = service_.unlinkDevice(std::move(id), identity, baseURL_);
        co_await std::move(unlink);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        assign(actionErrorMessage, std::optional(errorText(error)));
        // This path skips the refresh, so the mark is taken off here.
        assign(unlinkingDeviceID, std::nullopt);
        co_return;
    }
    log_.notice("[DeviceLinkModel] owner unlinked a device");
    auto following = refresh();
    co_await std::move(following);
    // Comes after the refresh, so the row stays marked until the new list has been fetched or the
    // fetch has failed.
    assign(unlinkingDeviceID, std::nullopt);
}

platform::Task<void> DeviceLinkModel::unlinkSelf()
{
    BusyScope unlinking(isUnlinkingSelf);
    assign(actionErrorMessage, std::nullopt);
    try {
        auto reading = identity_();
        const std::string identity = co_await std::move(reading);
        auto unlink = service_.unlinkSelf(identity, baseURL_);
        co_await std::move(unlink);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // No refresh follows a failed unlink; the status stays as last fetched.
        assign(actionErrorMessage, std::optional(errorText(error)));
        co_return;
    }
    log_.notice("[DeviceLinkModel] self-unlinked");
    auto following = refresh();
    co_await std::move(following);
}

} // namespace tarnwell
