/*
 * Turns permission states into what the screen shows and a button press into a request to the
 * checker. display() is the single table from state to label, colour and action, and press()
 * consults it too, so a button's effect follows the same rule as its look. Each state the checker
 * publishes makes the model compute anyMissing afresh, which drives the footer.
 */
#include "TarnwellMac/UI/Settings/PermissionsViewModel.hpp"

namespace tarnwell {

PermissionsViewModel::StatusDisplay PermissionsViewModel::display(PermissionStatus status)
{
    switch (status) {
    case PermissionStatus::granted:
        return {"Granted", StateColour::green, Action::none};
    case PermissionStatus::denied:
        return {"Denied", StateColour::red, Action::openSettings};
    case PermissionStatus::notDetermined:
        return {"Not set", StateColour::secondary, Action::grant};
    case PermissionStatus::restricted:
        return {"Restricted", StateColour::orange, Action::openSettings};
    case PermissionStatus::unavailable:
        // Nothing to grant: the state is read again on each activation, once the server is back.
        return {"Sound server not answering", StateColour::orange, Action::none};
    case PermissionStatus::notKnownYet:
        // Nothing to press until the answer shows.
        return {"Not known yet", StateColour::secondary, Action::none};
    case PermissionStatus::busNotAnswering:
        // No settings mend a hung bus: the state is read again on each activation.
        return {"Accessibility bus not answering", StateColour::orange, Action::none};
    }
    // Reached only by a value that matches no enumerator; it is shown like notDetermined.
    return {"Not set", StateColour::secondary, Action::grant};
}

std::string_view PermissionsViewModel::actionTitle(Action action)
{
    switch (action) {
    case Action::grant:
        return "Grant";
    case Action::openSettings:
        return "Open Settings";
    case Action::none:
        break;
    }
    return "";
}

// The checker must not be null. anyMissing is declared before checker_, so it is initialised while
// the parameter still holds the pointer; the other way round, the parameter would already be moved
// from and null.
PermissionsViewModel::PermissionsViewModel(std::shared_ptr<PermissionsSource> checker, std::string hotkey,
                                           std::function<void()> onDismiss)
    : anyMissing(checker->anyMissing()),
      checker_(std::move(checker)),
      hotkey_(std::move(hotkey)),
      onDismiss_(std::move(onDismiss))
{
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // The new state itself is ignored, because one permission alone cannot settle the total:
        // all three are asked again.
        subscriptions_[index] = checker_->status(rows[index].permission).subscribe([this](const PermissionStatus&) {
            anyMissing = checker_->anyMissing();
        });
    }
}

std::string PermissionsViewModel::rowSubtitle(const Row& row) const
{
    // This row's own subtitle is empty, as its text depends on the hotkey: "Super+." gives "Needed
    // for the global Super+. dictation hotkey."
    if (row.permission == Permission::inputMonitoring) {
        return "Needed for the global " + hotkey_ + " dictation hotkey.";
    }
    return std::string(row.subtitle);
}

PermissionStatus PermissionsViewModel::status(Permission permission) const
{
    return checker_->status(permission).get();
}

void PermissionsViewModel::press(Permission permission)
{
    // The action is worked out from the state at the moment of the press, so a permission granted
    // since the button was drawn does nothing.
    switch (display(status(permission)).action) {
    case Action::grant:
        checker_->request(permission);
        break;
    case Action::openSettings:
        checker_->openSettings(permission);
        break;
    case Action::none:
        break;
    }
}

void PermissionsViewModel::dismiss()
{
    // Calling an empty std::function throws, so a screen made without a dismiss action ignores the
    // call.
    if (onDismiss_) {
        onDismiss_();
    }
}

} // namespace tarnwell
