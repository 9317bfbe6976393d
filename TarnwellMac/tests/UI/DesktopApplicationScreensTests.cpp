// The application's own object, made in this process over a private X display and session bus
// with its real backends, its start-up against a loopback service and Qt on the offscreen
// platform: every screen it opens is the real one, and the menu names the hotkey bound.
#include "OffscreenApplication.hpp"

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Security/FileKeychain.hpp"
#include "Platform/Security/KeychainStoreChoice.hpp"
#include "Platform/Security/SecretServiceKeychain.hpp"
#include "Platform/Security/SystemKeychain.hpp"
#include "TarnwellCore/Commercial/BYOKKeychainService.hpp"
#include "TarnwellCore/Commercial/KeychainManager.hpp"
#include "TarnwellMac/App/AppNotifications.hpp"
#include "TarnwellMac/Main/DesktopApplication.hpp"
#include "TarnwellMac/UI/History/MacHistoryView.hpp"
#include "TarnwellMac/UI/MainWindow/ContentView.hpp"
#include "TarnwellMac/UI/MainWindow/MainWindow.hpp"
#include "TarnwellMac/UI/MainWindow/MenuBarView.hpp"
#include "TarnwellMac/UI/MainWindow/ProfilesView.hpp"
#include "TarnwellMac/UI/Settings/AccountView.hpp"
#include "TarnwellMac/UI/Settings/GeneralSettingsView.hpp"
#include "TarnwellMac/UI/Settings/PermissionsView.hpp"
#include "TarnwellMac/UI/Settings/SettingsWindow.hpp"
#include "TarnwellMac/UI/Settings/ShortcutsView.hpp"
#include "TarnwellMac/UI/Settings/SpeechModelView.hpp"
#include "TarnwellMac/UI/Shared/ScreenPlaceholder.hpp"
#include "TarnwellMac/UI/Stats/InsightsView.hpp"
#include "TarnwellMac/UI/Stats/VocabularyView.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/ScopedEnvironment.hpp"
#include "TestSupport/SecretServiceSession.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

// Xlib's macros last: after them no Qt or project header may follow.
#include "TestSupport/Desktop/DesktopSession.hpp"

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;

// An ASan build of the whole start-up takes a while on a busy machine.
constexpr auto startLimit = 60s;

// Whether `screen` is, or holds, a widget of type T (the screens have no meta-objects of their own,
// so Qt's own lookup cannot tell them apart).
template <class T>
bool shows(QWidget* screen)
{
    if (screen == nullptr) {
        return false;
    }
    if (dynamic_cast<T*>(screen) != nullptr) {
        return true;
    }
    const auto children = screen->findChildren<QWidget*>();
    return std::any_of(children.begin(), children.end(), [](QWidget* child) { return dynamic_cast<T*>(child); });
}

template <class T>
T* topLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = dynamic_cast<T*>(widget)) {
            return found;
        }
    }
    return nullptr;
}

QAction* action(QMenu& menu, const QString& text)
{
    for (QAction* candidate : menu.actions()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

// How the application's desktop differs from the plain one.
struct InProcessOptions {
    // The session bus is the test keyring's (SecretServiceSession), without an accessibility bus.
    bool keyring = false;
    // Runs in the application's environment just before it is made, given its data folder.
    std::function<void(const std::filesystem::path& data)> beforeStart;
};

// The application as main() makes it, over a private desktop, data folder and loopback service.
struct InProcessApplication {
    // The application's environment is this process's until the test ends; the next test's is its own.
    testsupport::ScopedEnvironment variables;
    std::unique_ptr<desktop_test::DesktopSession> desktop;
    platform::TemporaryDirectory root;
    platform::HttpTestServer service;
    // The keychain this start's data folder and bus give, as a first use in its own process opens
    // it: the process keeps the one it opened first, which an earlier test's start chose.
    std::optional<platform::Keychain::Override> keychain;
    std::unique_ptr<DesktopApplication> application;
    MainWindow* window = nullptr;

    // Leaves `application` empty, with the reason in `whyNot`, where this machine has no desktop.
    explicit InProcessApplication(std::string& whyNot, const InProcessOptions& options = {})
    {
        desktop =
            desktop_test::DesktopSession::start({.windowManager = false, .sessionBus = !options.keyring}, whyNot);
        if (!desktop) {
            return;
        }
        if (options.keyring && platform::testing::SecretServiceSession::shared().unavailable()) {
            whyNot = *platform::testing::SecretServiceSession::shared().unavailable();
            return;
        }
        std::vector<std::string> environment = desktop->environment();
        environment.insert(environment.end(), {
                                                  "TARNWELL_DATA_ROOT=" + (root.path() / "data").string(),
                                                  "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
                                                  "HOME=" + root.path().string(),
                                                  "TARNWELL_SERVICE_URL=" + service.baseURL(),
                                                  "PULSE_SERVER=unix:" + (root.path() / "no-sound-server").string(),
                                              });
        for (const std::string& entry : environment) {
            variables.set(entry);
        }
        if (options.beforeStart) {
            options.beforeStart(root.path() / "data");
        }
        keychain.emplace(platform::openSystemKeychain({}));
        application = std::make_unique<DesktopApplication>(offscreenApplication());
        application->show();
        window = topLevel<MainWindow>();
    }

    // The content, once the start-up made it; none when it did not come in time.
    ContentView* content()
    {
        processUntil([this] { return window != nullptr && window->content() != nullptr; }, startLimit);
        return window != nullptr ? window->content() : nullptr;
    }

    // The settings window, opened as the menu's "Permissions..." opens it.
    SettingsWindow* openSettings()
    {
        auto* menu = topLevel<MenuBarView>();
        if (menu == nullptr || action(*menu, "Permissions...") == nullptr) {
            return nullptr;
        }
        action(*menu, "Permissions...")->trigger();
        return topLevel<SettingsWindow>();
    }
};

#define START_IN_PROCESS(variable, ...)                                                                                \
    std::string variable##WhyNot;                                                                                      \
    InProcessApplication variable(variable##WhyNot __VA_OPT__(, ) __VA_ARGS__);                                        \
    if (!variable.application) {                                                                                       \
        GTEST_SKIP() << "no test desktop: " << variable##WhyNot;                                                       \
    }

// A placeholder standing in for any of these screens fails here.
TEST(DesktopApplicationScreensTest, TheMainWindowAndEverySettingsTabShowTheirRealScreens)
{
    START_IN_PROCESS(app);
    ContentView* content = app.content();
    ASSERT_NE(content, nullptr) << "the start-up never showed the content";
    struct Screen {
        SidebarTab tab;
        std::function<bool(QWidget*)> isReal;
    };
    const Screen screens[] = {
        {SidebarTab::history, shows<MacHistoryView>},
        {SidebarTab::insights, shows<InsightsView>},
        {SidebarTab::vocabulary, shows<VocabularyView>},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(std::string(rawValue(screen.tab)));
        content->model().selectedTab = screen.tab;
        QApplication::processEvents();
        EXPECT_TRUE(screen.isReal(content->screen()));
        EXPECT_FALSE(shows<ScreenPlaceholder>(content->screen()));
    }

    SettingsWindow* settings = app.openSettings();
    ASSERT_NE(settings, nullptr) << "the menu opened no settings window";
    struct Tab {
        const char* label;
        std::function<bool(QWidget*)> isReal;
    };
    const Tab tabs[] = {
        {"General", shows<GeneralSettingsView>},  {"Shortcuts", shows<ShortcutsView>},
        {"Account", shows<AccountView>},          {"Permissions", shows<PermissionsView>},
        {"Speech Model", shows<SpeechModelView>}, {"Advanced", shows<ProfilesView>},
    };
    for (int index = 0; index < settings->tabs().count(); ++index) {
        const Tab& tab = tabs[index];
        SCOPED_TRACE(tab.label);
        settings->tabs().setCurrentIndex(index);
        QApplication::processEvents();
        EXPECT_EQ(settings->tabs().tabText(index), tab.label);
        EXPECT_TRUE(tab.isReal(settings->screen(index)));
        EXPECT_FALSE(shows<ScreenPlaceholder>(settings->screen(index)));
    }
}

// The hotkey recorded in Shortcuts (typed on the desktop's keyboard) is the one the menu names
// from then on.
TEST(DesktopApplicationScreensTest, TheMenuNamesTheHotkeyBoundBeforeAndAfterAChange)
{
    const auto xdotool = desktop_test::findExecutable("xdotool");
    if (!xdotool) {
        GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    }
    START_IN_PROCESS(app);
    ASSERT_NE(app.content(), nullptr) << "the start-up never showed the content";
    auto* menu = topLevel<MenuBarView>();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    EXPECT_NE(action(*menu, "Super+. — Dictation"), nullptr);

    SettingsWindow* settings = app.openSettings();
    ASSERT_NE(settings, nullptr);
    settings->tabs().setCurrentIndex(1);
    auto* recorder = settings->screen(1)->findChild<QPushButton*>("recorder");
    ASSERT_NE(recorder, nullptr);
    recorder->click();
    ASSERT_EQ(recorder->text(), "Type shortcut…");
    // The key monitor starts listening on its own connection: press until it has heard the chord.
    // The chord is held until then, as a person holds it (the monitor reads the modifiers held
    // when it handles the key).
    const auto xdotoolDoes = [&](const char* action) {
        desktop_test::ChildProcess typing({*xdotool, action, "ctrl+alt+F9"}, app.desktop->environment());
        typing.readAll(5000ms);
    };
    const auto recorded = processUntil(
        [&] {
            xdotoolDoes("keydown");
            const bool heard = processUntil([&] { return recorder->text() != "Type shortcut…"; }, 500ms);
            xdotoolDoes("keyup");
            return heard;
        },
        30s);
    ASSERT_TRUE(recorded) << "the recorder never heard the chord";
    const auto* refusal = settings->screen(1)->findChild<QLabel*>("refusal");
    EXPECT_EQ(recorder->text(), "Control+Alt+F9") << "refused: " << refusal->text().toStdString();

    emit menu->aboutToShow();
    EXPECT_NE(action(*menu, "Control+Alt+F9 — Dictation"), nullptr);
    EXPECT_EQ(action(*menu, "Super+. — Dictation"), nullptr);
}

// What one opening of a settings tab typed or showed is gone on the next, whether the user left by
// another tab or by closing the window. The screen left behind still had its deletion out at the
// service: its late answer ends that task on the dropped screen (under ASan, touching anything the
// dropped screen freed is caught) and shows nothing on the new one.
TEST(DesktopApplicationScreensTest, EachOpeningOfASettingsTabStartsFreshThoughTheLastOneLeftWorkRunning)
{
    START_IN_PROCESS(app);
    ASSERT_NE(app.content(), nullptr) << "the start-up never showed the content";
    SettingsWindow* settings = app.openSettings();
    ASSERT_NE(settings, nullptr);
    constexpr int accountTab = 2;
    ASSERT_EQ(settings->tabs().tabText(accountTab), "Account");
    const auto account = [&] { return settings->screen(accountTab); };
    const auto keyField = [&] {
        return account()->findChild<QWidget*>("groqKeyRow")->findChild<QLineEdit*>("keyField");
    };
    const auto resultLine = [&] { return account()->findChild<QLabel*>("resultLine"); };

    struct Leaving {
        const char* how;
        std::function<void()> leaveAndComeBack;
    };
    const Leaving ways[] = {
        {"by another tab",
         [&] {
             settings->tabs().setCurrentIndex(0);
             EXPECT_EQ(account(), nullptr) << "a tab out of view keeps its screen";
             settings->tabs().setCurrentIndex(accountTab);
         }},
        {"by closing the window",
         [&] {
             settings->close();
             ASSERT_EQ(app.openSettings(), settings);
         }},
    };
    for (const Leaving& way : ways) {
        SCOPED_TRACE(way.how);
        settings->tabs().setCurrentIndex(accountTab);
        const auto held = std::make_shared<platform::HttpTestServer::Gate>();
        app.service.route("DELETE", "/v1/sync/history", {.body = R"({"deleted":7})", .holdUntil = held});
        const std::size_t requestsBefore = app.service.requests().size();

        keyField()->setText("gsk_typed");
        emit keyField()->textEdited("gsk_typed");
        account()->findChild<QPushButton*>("deleteEverything")->click();
        auto* confirm = account()->findChild<QMessageBox*>("deleteEverythingConfirm");
        ASSERT_TRUE(confirm != nullptr && confirm->isVisible()) << "no confirmation";
        confirm->findChild<QPushButton*>("confirm")->click();
        ASSERT_TRUE(processUntil([&] { return app.service.requests().size() > requestsBefore; }, startLimit))
            << "the deletion never reached the service";

        way.leaveAndComeBack();
        ASSERT_NE(account(), nullptr);
        EXPECT_EQ(keyField()->text(), "") << "the typed key lingers";
        EXPECT_FALSE(account()->findChild<QWidget*>("workingRow")->isVisible()) << "the last opening's work shows";

        // The dropped screen's deletion ends: it clears the history, then tells the screens so.
        bool ended = false;
        const auto observation = platform::NotificationCenter::shared().addObserver(
            std::string(AppNotifications::recordsDidChange), [&ended](const platform::Notification&) { ended = true; });
        held->open();
        ASSERT_TRUE(processUntil([&] { return ended; }, startLimit)) << "the dropped screen's deletion never ended";
        QApplication::processEvents();
        EXPECT_FALSE(resultLine()->isVisible())
            << "the dropped screen's result shows: " << resultLine()->text().toStdString();
    }
}

// A data folder that an earlier version switched to the keyring while its secrets stayed in the
// file store, and a keyring that made an identity of its own meanwhile: the start moves the own
// keys into the keyring and keeps the file's identity, alone, in the file; the Account tab shows
// the keys and says where that second identity is kept.
TEST(DesktopApplicationScreensTest, AfterTheStartsMoveTheAccountTabShowsTheKeysAndWhereTheSecondIdentityIsKept)
{
    std::filesystem::path file;
    DeviceIdentity fileIdentity;
    DeviceIdentity keyringIdentity;
    const auto earlierVersion = [&](const std::filesystem::path& data) {
        file = data / "Tarnwell" / "keychain.json";
        {
            const platform::Keychain::Override fileStore(std::make_shared<platform::FileKeychain>(file));
            fileIdentity = KeychainManager::commercialIdentity();
            BYOKKeychainService::setKey("gsk_from_the_file", BYOKProvider::groq);
            BYOKKeychainService::setKey("AIza_from_the_file", BYOKProvider::gemini);
        }
        ASSERT_TRUE(platform::KeychainStoreChoice(file.parent_path()).remember(
            platform::KeychainStoreChoice::Store::secretService));
        auto opened = platform::SecretServiceKeychain::open({.clock = platform::SystemClock::shared(),
                                                             .callTimeout = std::chrono::seconds(5)});
        ASSERT_TRUE(opened.keychain) << opened.failure;
        // The keyring is the process's, and holds what earlier tests stored: it starts empty here.
        const auto emptied = opened.keychain->deleteItems({.synchronizable = platform::KeychainSynchronizable::any});
        ASSERT_TRUE(emptied == platform::KeychainStatus::success || emptied == platform::KeychainStatus::itemNotFound);
        const platform::Keychain::Override keyring(opened.keychain);
        keyringIdentity = KeychainManager::commercialIdentity();
    };
    START_IN_PROCESS(app, {.keyring = true, .beforeStart = earlierVersion});
    ASSERT_TRUE(fileIdentity.stored && keyringIdentity.stored);
    ASSERT_NE(fileIdentity.uuid, keyringIdentity.uuid);
    ASSERT_NE(app.content(), nullptr) << "the start-up never showed the content";
    EXPECT_EQ(KeychainManager::commercialIdentity(), keyringIdentity) << "the keyring's identity stays in force";

    SettingsWindow* settings = app.openSettings();
    ASSERT_NE(settings, nullptr);
    constexpr int accountTab = 2;
    settings->tabs().setCurrentIndex(accountTab);
    QWidget* account = settings->screen(accountTab);
    ASSERT_NE(account, nullptr);
    auto* note = account->findChild<QLabel*>("secondIdentityNote");
    ASSERT_TRUE(processUntil([&] { return note->isVisible(); }, startLimit)) << "no word of the second identity";
    EXPECT_TRUE(note->text().startsWith(QString::fromStdString("A second device identity was found in " +
                                                               file.string() + ", ")))
        << note->text().toStdString();
    const std::pair<const char*, const char*> movedKeys[] = {{"groqKeyRow", "gsk_from_the_file"},
                                                              {"geminiKeyRow", "AIza_from_the_file"}};
    for (const auto& [row, key] : movedKeys) {
        EXPECT_EQ(account->findChild<QWidget*>(row)->findChild<QLineEdit*>("keyField")->text().toStdString(), key);
    }

    const auto left = platform::FileKeychain(file).copyMatching({.synchronizable = platform::KeychainSynchronizable::any,
                                                                 .returnData = true,
                                                                 .returnAttributes = true,
                                                                 .matchLimit = platform::KeychainMatchLimit::all});
    ASSERT_EQ(left.matches.size(), 1u) << "the file keeps the second identity only";
    EXPECT_EQ(left.data(), fileIdentity.uuid);
}

} // namespace
} // namespace tarnwell::test
