/*
 * Builds the desktop application from its parts and ties them together with callbacks. The
 * constructor runs the make functions in member order, because each hands on objects already made:
 * dictation first, then the application over it, the delegate, the identity re-read, the
 * permission checks, and last the windows. Screens and settings tabs are kept as makers, so their
 * view models come into being when a window asks for them. After construction, show() launches the
 * delegate and the application, places the menu, and brings up the main window once the
 * microphone's state is known.
 */
#include "TarnwellMac/Main/DesktopApplication.hpp"

#include "TarnwellMac/Main/DesktopRecorder.hpp"

#include "Platform/Net/Url.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellCore/Sync/NetworkMonitor.hpp"
#include "TarnwellCore/Sync/PromptConfigManager.hpp"
#include "TarnwellCore/Sync/UsageTracker.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/App/DefaultShellServices.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellCore/Commercial/SyncPreferenceStore.hpp"
#include "TarnwellCore/Sync/AIProxyRouting.hpp"
#include "TarnwellMac/App/DictationHotkey.hpp"
#include "TarnwellMac/App/MacAppLog.hpp"
#include "TarnwellMac/UI/History/HistoryViewModel.hpp"
#include "TarnwellMac/UI/MainWindow/CheckerContentPermissions.hpp"
#include "TarnwellMac/UI/History/MacHistoryView.hpp"
#include "TarnwellMac/UI/MainWindow/ProfilesView.hpp"
#include "TarnwellMac/UI/Settings/AccountView.hpp"
#include "TarnwellMac/UI/Settings/CheckerPermissions.hpp"
#include "TarnwellMac/UI/Settings/ModelOwningScreen.hpp"
#include "TarnwellMac/UI/Settings/PermissionsView.hpp"
#include "TarnwellMac/UI/Settings/ShortcutsView.hpp"
#include "TarnwellMac/UI/Settings/SpeechModelView.hpp"
#include "TarnwellMac/UI/Stats/InsightsView.hpp"
#include "TarnwellMac/UI/Stats/InsightsViewModel.hpp"
#include "TarnwellMac/UI/Stats/VocabularyView.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportServiceSource.hpp"
#include "TarnwellMac/UI/Shared/ApplicationIcon.hpp"
#include "TarnwellCore/Weekly/WeeklyNotificationScheduler.hpp"
#include "TarnwellMac/App/ServiceBaseURL.hpp"
#include "Platform/Notifications/FreedesktopNotificationCenter.hpp"

#include <QCursor>
#include <QMenuBar>

namespace tarnwell {

namespace {

// Has nothing to await, but the dictation controller and the Advanced tab both take their profiles
// from a coroutine. Each run reads the shared manager again instead of a list captured at the
// start.
platform::Task<std::vector<Profile>> profilesInForce()
{
    co_return PromptConfigManager::shared().profiles();
}

// The account's identity can be read, or there is no service to need it. The start-up routes
// calls under the identity only when it can be read (and again whenever it becomes readable).
bool accountIdentityReadable()
{
    // An address that does not parse counts as no service: the answer is then true and the bearer
    // is not asked for. With an address that parses, the answer is whether there is a bearer.
    return !platform::Url::parse(ServiceBaseURL::current()) || AIProxyRouting::accountBearer().has_value();
}

// Gives the tab called `label` a new maker and leaves its place in the list alone. A label that
// matches no tab changes nothing, so the strings in settingsTabs() must equal those of the
// placeholders to the letter.
void replaceTab(SettingsTabs& tabs, std::string_view label, std::function<std::unique_ptr<QWidget>()> make)
{
    for (SettingsTabs::Tab& tab : tabs.tabs) {
        if (tab.label == label) {
            // The maker is moved out of the parameter here, so the labels must be unique: a second
            // match would receive a moved-from function.
            tab.make = std::move(make);
        }
    }
}

} // namespace

// The initialisers run in the order the header declares the members, whatever the order written
// here. makeDictation() hands over paste_, makeApplication() hands over dictation_, and so on down
// to the windows. A make function may therefore use only members declared before its own, except
// inside a callback that runs later.
DesktopApplication::DesktopApplication(QApplication& qt)
    : main_(platform::QtMainExecutor::open(qt)),
      paste_(*desktop_.pasteboard, *desktop_.keyPoster, *desktop_.keyboard, *desktop_.workspace, main_,
             platform::SystemClock::shared(), desktop_.primarySelection.get()),
      dictation_(makeDictation()),
      app_(makeApplication()),
      delegate_(makeDelegate()),
      identityReread_(makeIdentityReread()),
      permissions_(makePermissions()),
      settings_(settingsTabs()),
      window_(*app_, {.screens = makeScreens(),
                      .makePermissions = [this] { return std::make_unique<CheckerContentPermissions>(permissions_); },
                      .openSettings = [this] { openSettings(); }}),
      menu_([this] { return dictationHotkeyBinding(); }, app_->orchestrator().state, dictation_->localModelStatus,
            {.openMainWindow = [this] { bringForward(); },
             .openSettings = [this] { openSettings(); },
             .quit = [] { QApplication::quit(); }}),
      tray_(applicationIcon())
{
    // The panel host is made before the controller and handed to it, so the link back can be set
    // only now that both exist.
    panels_.attach(*dictation_);
    // The menu's keys work in both windows, whether the menu is in the tray or in the window.
    menu_.serveKeysIn(window_);
    menu_.serveKeysIn(settings_);
    followActivation(qt);
}

// This body runs while all members are still alive; they go after it, in reverse order,
// activationWork_ first and the windows next. main_ is only a reference, so freeing this object
// would not close the executor: it has to be closed by hand here.
DesktopApplication::~DesktopApplication()
{
    dictation_->keepUnderWayAtEnd();
    main_.close();
    app_->waitForHistoryOpening();
}

// Made again from the registry at each call and not kept, so the menu and both permissions screens
// do not hold on to the binding of the start.
HotkeyBinding DesktopApplication::dictationHotkeyBinding() const
{
    return HotkeyBinding::of(hotkeys_, dictationHotkey);
}

// Starts from the placeholders and replaces four makers; a screen not assigned here keeps its
// placeholder. The makers capture this object, which works because window_ is declared after the
// members they use and so is freed before them.
ContentScreens DesktopApplication::makeScreens()
{
    ContentScreens screens = ContentScreens::placeholders();
    screens.history = [this](std::shared_ptr<DatabaseManager> db) -> std::unique_ptr<QWidget> {
        // The purge queue is a member of this object, declared well before the windows, so it is
        // still there when a view model goes with its window.
        return std::make_unique<MacHistoryView>(
            HistoryViewModel::make({.db = std::move(db),
                                    .mainExecutor = main_,
                                    .pool = platform::ThreadPool::shared(),
                                    .notifications = platform::NotificationCenter::shared(),
                                    .pasteboard = *desktop_.pasteboard,
                                    .purges = purges_}));
    };
    // The database, uploader and client come from the caller, unlike those of the Vocabulary
    // screen below. The upload preference, the identity and the cascade health are passed as
    // functions, so the view model can ask again instead of keeping the answers of the moment it
    // was made.
    screens.insights = [this](std::shared_ptr<DatabaseManager> db, std::shared_ptr<SyncManager> uploader,
                              std::shared_ptr<APIClient> client) -> std::unique_ptr<QWidget> {
        return std::make_unique<InsightsView>(InsightsViewModel::make({
            .db = std::move(db),
            .syncManager = std::move(uploader),
            .apiClient = std::move(client),
            .mainExecutor = main_,
            .pool = platform::ThreadPool::shared(),
            .notifications = platform::NotificationCenter::shared(),
            .historyUploadEnabled = SyncPreferenceStore::isHistoryUploadEnabled,
            .accountIdentityReadable = accountIdentityReadable,
            .cascadeHealth = [] { return CascadeHealthReading::read(CascadeLLMService::shared()); },
        }));
    };
    // The sheet is the permissions screen over the application's one checker, with its close control.
    // Each opening asks the desktop again: a sound server back since the last look shows at once.
    screens.permissionsSheet = [this](ContentPermissions&,
                                      std::function<void()> onDismiss) -> std::unique_ptr<QWidget> {
        permissions_->recheckAll();
        // The ContentPermissions argument stays unnamed because the screen reads permissions_
        // through its own adapter. `onDismiss` is what sets the sheet apart from the Permissions
        // tab, which passes none.
        return ModelOwningScreen::make<PermissionsView>(
            std::make_shared<PermissionsViewModel>(std::make_shared<CheckerPermissions>(permissions_),
                                                   dictationHotkeyBinding().shortcut.label(), std::move(onDismiss)));
    };
    screens.vocabulary = [this]() -> std::unique_ptr<QWidget> {
        // The screen has a client and a weekly report service of its own; its refreshes run in the
        // foreground, so its notifier never posts.
        const std::string baseURL = ServiceBaseURL::current();
        auto notifier =
            std::make_shared<WeeklyNotificationScheduler>(std::make_shared<platform::FreedesktopNotificationCenter>(
                QCoreApplication::applicationName().toStdString()));
        // The address was read once above, so this client and the view model's serviceBaseURL
        // below cannot disagree.
        auto weekly = WeeklyReportService::make(
            std::make_shared<APIClient>(ServiceBaseURL::clientAddress(baseURL), std::string()), std::move(notifier),
            main_, platform::SystemClock::shared(), accountIdentityReadable);
        return std::make_unique<VocabularyView>(
            VocabularyViewModel::make({.configs = PromptConfigManager::shared(),
                                       .serviceBaseURL = baseURL,
                                       .weekly = std::make_shared<WeeklyReportServiceSource>(std::move(weekly)),
                                       .mainExecutor = main_,
                                       .clock = platform::SystemClock::shared(),
                                       .accountIdentityReadable = accountIdentityReadable,
                                       .notifications = platform::NotificationCenter::shared()}),
            *desktop_.pasteboard);
    };
    return screens;
}

// Runs when the desktop group, paste_, cloud_ and panels_ are made, but the application and the
// windows are not. Whatever is made later has to be reached through a callback, as `onPress` does.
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
        .accountIdentityReadable = accountIdentityReadable,
        // A press while the identity cannot be read asks the keyring again: the user may have
        // unlocked it since, and not every keyring says so.
        .onPress =
            [this] {
                // The re-read is made three members after the controller, so it is looked up
                // through this object at the press and not copied in here. The call is made at
                // each press; IdentityReread has its own test of whether the identity is readable.
                if (identityReread_) {
                    identityReread_->identityMayHaveChanged();
                }
            },
    });
}

std::shared_ptr<TarnwellMacApp> DesktopApplication::makeApplication()
{
    ShellServices services =
        defaultShellServices(main_, platform::SystemClock::shared(), cloud_, platform::NotificationCenter::shared());
    // The defaults are kept but for the recorder: it must be made over sound_, which
    // defaultShellServices() is not given.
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

std::shared_ptr<TarnwellMacAppDelegate> DesktopApplication::makeDelegate()
{
    return TarnwellMacAppDelegate::make({
        .mainExecutor = main_,
        .clock = platform::SystemClock::shared(),
        .requestNotificationAuthorization = &requestDesktopNotificationAuthorization,
        .registerForRemoteNotifications = TarnwellMacAppDelegate::registerWithoutPushService,
        // Each reads the keyring off the main thread, which stays free however slow it answers.
        .reconfigureIfCommercial =
            [this] {
                // The task belongs to activationWork_, the member freed first, so it is cancelled
                // and ended while app_ still stands. The scope is not made yet when makeDelegate()
                // runs; only the later call touches it.
                activationWork_.spawnNamed("app.activationRouting",
                                           IdentityHooks::reconfigureIfCommercial(app_->identityContext()));
            },
        .refreshSyncPreferenceIfCommercial =
            [this] {
                activationWork_.spawnNamed("app.activationPreference",
                                           IdentityHooks::refreshSyncPreferenceIfCommercial(app_->identityContext()));
            },
    });
}

// Two things prompt it: keyringWatcher_, which holds it weakly, and each dictation press. An
// identity that has become readable is passed on to the application.
std::shared_ptr<IdentityReread> DesktopApplication::makeIdentityReread()
{
    return IdentityReread::make({
        .mainExecutor = main_,
        .backgroundExecutor = platform::ThreadPool::shared(),
        .clock = platform::SystemClock::shared(),
        .identityReadable = accountIdentityReadable,
        .readIdentity = [] { return KeychainManager::commercialIdentity(); },
        .becameReadable = [this](const DeviceIdentity& identity) { app_->identityBecameReadable(identity); },
    });
}

// One checker serves the sheet, the settings tab and the main window's content, so they cannot
// show different states. It asks the same microphone_ that the dictation uses.
std::shared_ptr<PermissionsChecker> DesktopApplication::makePermissions()
{
    return PermissionsChecker::make({
        .mainExecutor = main_,
        .clock = platform::SystemClock::shared(),
        .notifications = platform::NotificationCenter::shared(),
        .microphone = microphone_,
        .accessibility = *desktop_.accessibility,
        .keyPoster = *desktop_.keyPoster,
        .keyMonitor = *desktop_.keyMonitor,
        .settings = systemSettings_,
    });
}

// Each time one of our windows becomes the active one: the observers re-read their state, then the
// delegate refreshes routing and the upload preference.
void DesktopApplication::followActivation(QApplication& qt)
{
    QObject::connect(&qt, &QGuiApplication::applicationStateChanged, [this](Qt::ApplicationState state) {
        // Qt sends this signal for leaving as well as for coming back; only becoming active goes
        // further.
        if (state != Qt::ApplicationActive) {
            return;
        }
        platform::NotificationCenter::shared().post(std::string(AppNotifications::applicationDidBecomeActive));
        delegate_->applicationDidBecomeActive();
    });
}

// Reached through the makeRecorder service when the application wants a recorder, so the recorders
// are made over the one sound_ connection.
std::shared_ptr<AudioRecorder> DesktopApplication::makeRecorder()
{
    return makeDesktopRecorder(sound_, main_);
}

void DesktopApplication::show()
{
    delegate_->applicationDidFinishLaunching();
    app_->start();
    showMenu();
    // The menu is in place before this, so it can be used while the microphone's answer is still
    // awaited. As a task of activationWork_, the showing is dropped if the application ends first.
    activationWork_.spawnNamed("app.showMainWindow", showMainWindowOnceMicrophoneKnown());
}

platform::Task<void> DesktopApplication::showMainWindowOnceMicrophoneKnown()
{
    // The content raises the permissions sheet for a microphone the sound server refuses, or that
    // it has not answered for yet; it is asked off this thread, so the window waits for its answer
    // (or its time-out, which reads as a server not answering and raises nothing).
    auto answered = permissions_->microphoneRefreshed();
    // The event loop goes on while this waits. If the scope is freed meanwhile, the frame goes
    // with it, so bringForward() cannot run over a freed window.
    co_await std::move(answered);
    bringForward();
}

void DesktopApplication::bringForward()
{
    window_.bringForward();
}

// Runs while settings_ is being made. Five tabs get real makers, and a tab not named here keeps
// its placeholder.
SettingsTabs DesktopApplication::settingsTabs()
{
    SettingsTabs tabs = SettingsTabs::placeholders();
    // Works on the registry and the key that dictationHotkeyBinding() reads, so the recorder and
    // the menu speak of the same shortcut.
    replaceTab(tabs, "Shortcuts", [this] {
        return ModelOwningScreen::make<ShortcutsView>(
            std::make_shared<ShortcutRecorderModel>(main_, hotkeys_, *desktop_.keyMonitor, dictationHotkey));
    });
    // The database and the address are read when the tab is made, not in the constructor, so a
    // history opened since then is the one passed.
    replaceTab(tabs, "Account", [this] {
        return ModelOwningScreen::make<AccountView>(AccountViewModel::make({
            .mainExecutor = main_,
            .clock = platform::SystemClock::shared(),
            .pool = platform::ThreadPool::shared(),
            .notifications = platform::NotificationCenter::shared(),
            .pasteboard = *desktop_.pasteboard,
            .database = app_->dbManager,
            .serviceBaseURL = ServiceBaseURL::current(),
            .services = AccountServices::system(),
        }));
    });
    replaceTab(tabs, "Permissions", [this] {
        // As the sheet: each opening asks the desktop again.
        permissions_->recheckAll();
        return ModelOwningScreen::make<PermissionsView>(std::make_shared<PermissionsViewModel>(
            std::make_shared<CheckerPermissions>(permissions_), dictationHotkeyBinding().shortcut.label()));
    });
    // The view model works on the controller itself, which must outlive it; settings_ is freed
    // before dictation_ for that.
    replaceTab(tabs, "Speech Model", [this] {
        return ModelOwningScreen::make<SpeechModelView>(std::make_shared<SpeechModelViewModel>(*dictation_));
    });
    // Lists the profiles from the very source a dictation asks, so the two cannot drift apart.
    replaceTab(tabs, "Advanced", [this] {
        return ModelOwningScreen::make<ProfilesView>(std::make_shared<ProfilesViewModel>(main_, profilesInForce));
    });
    return tabs;
}

void DesktopApplication::openSettings()
{
    settings_.bringForward();
}

void DesktopApplication::showMenu()
{
    // Decided once, when show() runs: the menu goes to the tray or to the window, not to both.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_.setToolTip("Tarnwell");
        // The tray icon does not take ownership of the menu. tray_ is declared after menu_, so it
        // goes first and is not left with a freed menu.
        tray_.setContextMenu(&menu_);
        // A left click opens the same menu as a right click does.
        QObject::connect(&tray_, &QSystemTrayIcon::activated, &menu_, [this](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is the plain click. A right click already opens the context menu by itself,
            // so handling it here too would open the menu twice.
            if (reason == QSystemTrayIcon::Trigger) {
                menu_.popup(QCursor::pos());
            }
        });
        tray_.show();
        return;
    }
    // No tray host on this desktop: the same entries live in the main window's menu bar.
    macAppLog().notice("[App] No system tray on this desktop; the Tarnwell menu is in the main window");
    // The menu bar does not own the menu either; menu_ is declared after window_, so it is freed
    // first and its entry leaves the bar with it.
    window_.menuBar()->addMenu(&menu_);
}

} // namespace tarnwell
