#pragma once

#include "Platform/AppKit/DesktopSystemSettings.hpp"
#include "Platform/AppKit/SecretServiceWatcher.hpp"
#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"
#include "Platform/Audio/PulseAudioConnection.hpp"
#include "Platform/Hotkey/HotkeyRegistry.hpp"
#include "Platform/Qt/QtMainExecutor.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/TaskScope.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "TarnwellMac/Main/DesktopBackends.hpp"
#include "TarnwellMac/App/PasteService.hpp"
#include "TarnwellMac/App/ProviderDictationCloud.hpp"
#include "TarnwellMac/App/SelectedTextReader.hpp"
#include "TarnwellMac/App/TarnwellMacApp.hpp"
#include "TarnwellMac/App/TarnwellMacAppDelegate.hpp"
#include "TarnwellMac/App/WhisperModelLoader.hpp"
#include "TarnwellMac/App/HotkeyBinding.hpp"
#include "TarnwellMac/App/IdentityReread.hpp"
#include "TarnwellMac/UI/MainWindow/MenuBarView.hpp"
#include "TarnwellMac/UI/MainWindow/MainWindow.hpp"
#include "TarnwellMac/UI/Settings/PermissionsChecker.hpp"
#include "TarnwellMac/UI/Settings/SettingsWindow.hpp"
#include "TarnwellMac/UI/History/RecordPurgeQueue.hpp"
#include "TarnwellMac/UI/Shared/QtDictationPanelHost.hpp"

#include <QApplication>
#include <QSystemTrayIcon>

#include <memory>

namespace tarnwell {

// The running application on an X11 desktop: the real desktop, sound, keychain and cloud
// backends wired to the dictation controller and the application object, with the tray, the main
// window and the floating panels. Made once by the entry point, on the Qt event loop's thread.
class DesktopApplication {
public:
    explicit DesktopApplication(QApplication& qt);
    // However the application ends: keeps the dictation under way as a recording, then closes the
    // main executor before anything else, so that no task of the application runs over what it
    // frees, and waits for an opening of the history under way. Then the tasks the windows'
    // activation started are cancelled and end, before any member goes; the permission checks and
    // the weekly report refreshes end so as their owners go, whatever peer they wait for. Once the
    // windows are gone, waits a while for a purge of a deleted record under way (RecordPurgeQueue),
    // so that none runs on under the process's end.
    ~DesktopApplication();
    DesktopApplication(const DesktopApplication&) = delete;
    DesktopApplication& operator=(const DesktopApplication&) = delete;

    // Shows the tray, where the desktop has one, and the main window (which starts the start-up)
    // once the sound server has said whether the microphone may be used.
    void show();
    // Brings the main window to the front (a second start of the application asks for this).
    void bringForward();

private:
    std::shared_ptr<DictationManager> makeDictation();
    std::shared_ptr<TarnwellMacApp> makeApplication();
    std::shared_ptr<AudioRecorder> makeRecorder();
    std::shared_ptr<TarnwellMacAppDelegate> makeDelegate();
    std::shared_ptr<IdentityReread> makeIdentityReread();
    std::shared_ptr<PermissionsChecker> makePermissions();
    void followActivation(QApplication& qt);
    platform::Task<void> showMainWindowOnceMicrophoneKnown();
    // The main window's screens: History, Insights, Vocabulary and the permissions sheet.
    ContentScreens makeScreens();
    HotkeyBinding dictationHotkeyBinding() const;
    void showMenu();
    void openSettings();
    SettingsTabs settingsTabs();

    // Members are made in the order below and freed in reverse. Each group uses only the groups
    // before it, so keep a new member in the group of what it needs.

    // The desktop: the main executor, the X11 and accessibility backends, the hotkeys grabbed
    // there, the sound server and the microphone as it grants it, the system settings, and the
    // queue that purges the copies of the records deleted in History (drained late, as it goes).
    platform::QtMainExecutor& main_;
    DesktopBackends desktop_ = DesktopBackends::open(platform::SystemClock::shared());
    platform::HotkeyRegistry hotkeys_{*desktop_.hotkeyGrabber, platform::UserDefaults::standard()};
    std::shared_ptr<platform::PulseAudioConnection> sound_ = std::make_shared<platform::PulseAudioConnection>();
    platform::PulseAudioMicrophoneAuthorization microphone_{sound_, platform::ThreadPool::shared()};
    platform::DesktopSystemSettings systemSettings_;
    RecordPurgeQueue purges_{platform::ThreadPool::shared(), platform::SystemClock::shared(),
                             platform::NotificationCenter::shared()};

    // What a dictation goes through, over the desktop: the selection it edits, the paste, the
    // cloud, its panels and the speech model.
    SelectedTextReader selection_{*desktop_.accessibility, *desktop_.workspace};
    PasteService paste_;
    ProviderDictationCloud cloud_{GroqService::shared(), CascadeLLMService::shared()};
    QtDictationPanelHost panels_;
    WhisperModelLoader modelLoader_{platform::Paths::applicationSupport(),
                                    std::string(quillon::Constants::defaultRemoteEndpoint), UsageTracker::shared(),
                                    platform::ThreadPool::shared()};

    // The dictation controller over those, then the application and its delegate over the
    // controller, the keyring re-read that follows an unlock while the application runs (at the
    // keyring's word, and at each press while the identity cannot be read), and the permission
    // states the settings and the main window's content read.
    std::shared_ptr<DictationManager> dictation_;
    std::shared_ptr<TarnwellMacApp> app_;
    std::shared_ptr<TarnwellMacAppDelegate> delegate_;
    std::shared_ptr<IdentityReread> identityReread_;
    platform::SecretServiceWatcher keyringWatcher_{[reread = std::weak_ptr(identityReread_)] {
        if (const auto owner = reread.lock()) {
            owner->identityMayHaveChanged();
        }
    }};
    std::shared_ptr<PermissionsChecker> permissions_;

    // The windows and the tray over all of it: made last, freed first.
    SettingsWindow settings_;
    MainWindow window_;
    MenuBarView menu_;
    QSystemTrayIcon tray_;

    // The work the activation of a window starts, and the main window's showing: ended first, each
    // task cancelled and its frame gone before any member goes.
    platform::TaskScope activationWork_{main_, platform::SystemClock::shared()};
};

} // namespace tarnwell
