/*
 * Raises a dialog's flag to ask and lowers it on either answer.
 */
#include "TarnwellMac/UI/Settings/ConfirmationPrompt.hpp"

#include <utility>

namespace tarnwell {

ConfirmationPrompt::ConfirmationPrompt(platform::Published<bool>& shown, std::function<void()> onConfirm)
    : shown_(shown), onConfirm_(std::move(onConfirm))
{
}

void ConfirmationPrompt::ask()
{
    shown_ = true;
}

void ConfirmationPrompt::confirm()
{
    // Lowered first, so a flag the callback raises stays up.
    shown_ = false;
    onConfirm_();
}

void ConfirmationPrompt::cancel()
{
    shown_ = false;
}

} // namespace tarnwell
