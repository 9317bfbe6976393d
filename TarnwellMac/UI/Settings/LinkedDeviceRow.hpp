#pragma once

#include "TarnwellCore/Commercial/LinkedDeviceSummary.hpp"

#include <QWidget>

#include <chrono>
#include <functional>

namespace tarnwell {

// One device in the account owner's list: its platform's symbol and name over how it was linked
// and when it was last seen, then a spinner while it is being unlinked or else its "Unlink"
// button, which acts at once. Built afresh whenever the list or the unlinking device changes.
// Children for tests: "platformIcon", "deviceName", "linkedVia", "lastSeen", "unlinkSpinner",
// "unlinkButton".
class LinkedDeviceRow final : public QWidget {
public:
    // `now` and `locale` word the last-seen time ("" for the process's locale).
    LinkedDeviceRow(const LinkedDeviceSummary& device, bool isUnlinking, std::function<void()> onUnlink,
                    std::chrono::system_clock::time_point now, const std::string& locale, QWidget* parent = nullptr);
};

} // namespace tarnwell
