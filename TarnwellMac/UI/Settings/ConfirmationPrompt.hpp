#pragma once

#include "Platform/UI/Published.hpp"

#include <functional>

namespace tarnwell {

// One confirmation dialog over the flag that shows it: asking raises the flag, either answer
// lowers it, and only confirming runs the action, once the flag is down.
class ConfirmationPrompt {
public:
    // `shown` must outlive the prompt.
    ConfirmationPrompt(platform::Published<bool>& shown, std::function<void()> onConfirm);
    ConfirmationPrompt(const ConfirmationPrompt&) = delete;
    ConfirmationPrompt& operator=(const ConfirmationPrompt&) = delete;

    void ask();
    void confirm();
    void cancel();

private:
    platform::Published<bool>& shown_;
    std::function<void()> onConfirm_;
};

} // namespace tarnwell
