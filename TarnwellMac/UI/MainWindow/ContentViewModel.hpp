#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/UI/MainWindow/ContentPermissions.hpp"
#include "TarnwellMac/UI/MainWindow/SidebarTab.hpp"

#include <memory>

namespace tarnwell {

// The state of the main window's content: the selected screen, the warning dot on the settings
// link, and the permissions sheet. The sheet comes up only for the microphone: when the content
// first appears, and on each later change of the microphone state, unless the microphone is
// granted, its sound server is missing or not answering (no permission to give), or the user
// closed the sheet this run. Accessibility and input monitoring only light the dot. Lives on the
// main executor.
class ContentViewModel {
public:
    // `permissions` is this content's view of the permissions checker, kept for its life.
    explicit ContentViewModel(std::unique_ptr<ContentPermissions> permissions);
    ContentViewModel(const ContentViewModel&) = delete;
    ContentViewModel& operator=(const ContentViewModel&) = delete;

    platform::Published<SidebarTab> selectedTab{SidebarTab::history};
    platform::Published<bool> showPermissionsSheet{false};
    // Mirrors the checker's `anyMissing`.
    platform::Published<bool> permissionMissing;

    ContentPermissions& permissions() { return *permissions_; }

    // The content was shown: raises the sheet when the microphone is missing.
    void appeared();
    // The permissions screen's close control: the sheet stays away for the rest of this run.
    void dismissPermissionsSheet();
    // The sheet was closed by the desktop's own means (Escape, the window's close button): hidden,
    // but a later change of the microphone state may raise it again.
    void permissionsSheetClosed();

private:
    void raiseSheetIfNeeded();
    void microphoneChanged(PermissionStatus status);

    std::unique_ptr<ContentPermissions> permissions_;
    bool appeared_ = false;
    PermissionStatus lastMicrophone_;
    platform::Published<PermissionStatus>::Subscription microphone_;
    platform::Published<PermissionStatus>::Subscription accessibility_;
    platform::Published<PermissionStatus>::Subscription inputMonitoring_;
};

} // namespace tarnwell
