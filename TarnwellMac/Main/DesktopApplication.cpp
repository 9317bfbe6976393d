#include "TarnwellMac/Main/DesktopApplication.hpp"

#include "Platform/Audio/PulseAudioHardware.hpp"
#include "Platform/Audio/PulseAudioInputEngine.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"
#include "TarnwellMac/App/DefaultShellServices.hpp"
#include "TarnwellMac/Main/DesktopContentPermissions.hpp"

#include <QMenuBar>
#include <QStyle>

namespace tarnwell {

namespace {

platform::Task<std::vector<Profile>> profilesInForce()
{
    co_return PromptConfigManager::shared().profiles();
}

} // namespace

DesktopApplication::DesktopApplication(QApplication& qt)
    : main_(qt),
      paste_(*desktop_.pasteboard, *desktop_.keyPoster, *desktop_.workspace, main_, platform::SystemClock::shared()),
      dictation_(makeDictation()),
      app_(makeApplication()),
      window_(*app_, {.makePermissions = [this] { return std::make_unique<DesktopContentPermissions>(
                                                          microphone_, *desktop_.accessibility); },
                       .openSettings = [this] { openSettings(); }}),
      menu_(app_->orchestrator().state, dictation_->localModelStatus,
            {.openMainWindow = [this] { window_.bringForward(); },
             .openSettings = [this] { openSettings(); },
             .quit = [] { QApplication::quit(); }}),
      tray_(qt.style()->standardIcon(QStyle::SP_MediaVolume))
{
    panels_.attach(*dictation_);
    app_->redirectOutputToLogFile();
}

std::shared_ptr<DictationManager> DesktopApplication::makeDictation()
{
    return DictationManager::make({
        .mainExecutor = main_,
        .backgroundExecutor = platform::ThreadPool::shared(),
        .clock = platform::SystemClock::shared(),
        .hotkeys = hotkeys_,
        .keyMonitor = *desktop_.keyMonitor,
        .workspace = *desktop_.workspace,
        .accessibility = *desktop_.accessibility,
        .microphone = microphone_,
        .defaults = platform::UserDefaults::standard(),
        .notifications = platform::NotificationCenter::shared(),
        .selection = selection_,
        .paste = paste_,
        .cloud = cloud_,
        .panels = panels_,
        .profiles = profilesInForce,
        .networkIsOnline = [] { return NetworkMonitor::shared().isOnline(); },
    });
}

std::shared_ptr<TarnwellMacApp> DesktopApplication::makeApplication()
{
    ShellServices services = defaultShellServices();
    services.makeRecorder = [this] { return makeRecorder(); };
    return TarnwellMacApp::make({
        .mainExecutor = main_,
        .backgroundExecutor = platform::ThreadPool::shared(),
        .clock = platform::SystemClock::shared(),
        .defaults = platform::UserDefaults::standard(),
        .notifications = platform::NotificationCenter::shared(),
        .accessibility = *desktop_.accessibility,
        .usage = UsageTracker::shared(),
        .modelLoader = modelLoader_,
        .dictation = dictation_,
        .services = std::move(services),
    });
}

std::shared_ptr<AudioRecorder> DesktopApplication::makeRecorder()
{
    return AudioRecorder::make({
        .engine = std::make_unique<platform::PulseAudioInputEngine>(sound_, platform::NotificationCenter::shared()),
        .hardware = std::make_shared<platform::PulseAudioHardware>(sound_),
        .clock = platform::SystemClock::shared(),
        .mainExecutor = main_,
        .notificationCenter = platform::NotificationCenter::shared(),
    });
}

void DesktopApplication::show()
{
    app_->start();
    showMenu();
    window_.bringForward();
}

void DesktopApplication::openSettings()
{
    settings_.bringForward();
}

void DesktopApplication::showMenu()
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_.setToolTip("Tarnwell");
        tray_.setContextMenu(&menu_);
        tray_.show();
        return;
    }
    // No tray host on this desktop: the same entries live in the main window's menu bar.
    platform::Logger("com.tarnwell.core", "macApp")
        .notice("[App] No system tray on this desktop; the Tarnwell menu is in the main window");
    window_.menuBar()->addMenu(&menu_);
}

} // namespace tarnwell
