/*
 * Keeps three permission states in memory and hands out references to them, so whoever holds such
 * a reference reads what recheck() assigns later. anyMissing() works from the same values at each
 * call and keeps no flag of its own to fall out of step. The dismissal flag stands apart: a
 * recheck leaves it as it was.
 */
#pragma once

#include "TarnwellMac/UI/MainWindow/ContentPermissions.hpp"

namespace tarnwell::test {

// Permission states a test sets by hand; `recheck` republishes all three as the checker does on
// every activation, changed or not.
class FakeContentPermissions final : public ContentPermissions {
public:
    explicit FakeContentPermissions(PermissionStatus microphone = PermissionStatus::granted,
                                    PermissionStatus accessibility = PermissionStatus::granted,
                                    PermissionStatus inputMonitoring = PermissionStatus::granted)
        : microphone_(microphone), accessibility_(accessibility), inputMonitoring_(inputMonitoring)
    {
    }

    platform::Published<PermissionStatus>& microphoneStatus() override { return microphone_; }
    platform::Published<PermissionStatus>& accessibilityStatus() override { return accessibility_; }
    platform::Published<PermissionStatus>& inputMonitoringStatus() override { return inputMonitoring_; }
    bool anyMissing() const override
    {
        // A status other than granted counts as missing, whatever the reason; one such status
        // among the three is enough.
        return microphone_.get() != PermissionStatus::granted || accessibility_.get() != PermissionStatus::granted ||
               inputMonitoring_.get() != PermissionStatus::granted;
    }
    bool userDismissedThisSession() const override { return dismissed_; }
    void setUserDismissedThisSession(bool dismissed) override { dismissed_ = dismissed; }

    void recheck(PermissionStatus microphone, PermissionStatus accessibility, PermissionStatus inputMonitoring)
    {
        // The three are assigned in turn, not in one step: after this line anyMissing() still
        // reads the old accessibility and input monitoring.
        microphone_ = microphone;
        accessibility_ = accessibility;
        inputMonitoring_ = inputMonitoring;
    }

private:
    platform::Published<PermissionStatus> microphone_;
    platform::Published<PermissionStatus> accessibility_;
    platform::Published<PermissionStatus> inputMonitoring_;
    bool dismissed_ = false;
};

} // namespace tarnwell::test
