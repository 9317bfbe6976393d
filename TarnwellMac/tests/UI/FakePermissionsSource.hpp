#pragma once

#include "TarnwellMac/UI/Settings/PermissionsSource.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarnwell::test {

// A permissions checker for screen tests: the states are set by the test; requests and settings
// openings are recorded; a microphone request is answered with `microphoneAnswer` when one is set,
// as the real checker rechecks after the desktop answers.
class FakePermissionsSource final : public PermissionsSource {
public:
    FakePermissionsSource(PermissionStatus microphone, PermissionStatus accessibility, PermissionStatus inputMonitoring)
        : microphone_(microphone), accessibility_(accessibility), inputMonitoring_(inputMonitoring)
    {
    }

    platform::Published<PermissionStatus>& status(Permission permission) override
    {
        switch (permission) {
        case Permission::microphone:
            return microphone_;
        case Permission::accessibility:
            return accessibility_;
        case Permission::inputMonitoring:
            break;
        }
        return inputMonitoring_;
    }
    bool anyMissing() const override
    {
        return microphone_.get() != PermissionStatus::granted || accessibility_.get() != PermissionStatus::granted ||
               inputMonitoring_.get() != PermissionStatus::granted;
    }
    void request(Permission permission) override
    {
        calls.push_back({"request", permission});
        if (permission == Permission::microphone && microphoneAnswer) {
            microphone_ = *microphoneAnswer;
        }
    }
    void openSettings(Permission permission) override { calls.push_back({"openSettings", permission}); }

    struct Call {
        std::string what;
        Permission permission;
        friend bool operator==(const Call&, const Call&) = default;
    };
    std::vector<Call> calls;
    std::optional<PermissionStatus> microphoneAnswer;

private:
    platform::Published<PermissionStatus> microphone_;
    platform::Published<PermissionStatus> accessibility_;
    platform::Published<PermissionStatus> inputMonitoring_;
};

} // namespace tarnwell::test
