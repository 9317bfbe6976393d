// The application as a person starts it, on a private X display: its main window, its tray menu
// and, with no tray host, its menu in the window. No Qt here: this file speaks X11.
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/AnotherUsersLocks.hpp"
#include "TestSupport/HeldLock.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"
#include "TestSupport/ReadOnlyFolder.hpp"
#include "TestSupport/ScopedUmask.hpp"
#include "TestSupport/TestFiles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;
using desktop_test::AppWindow;
using desktop_test::appStartLimit;
using desktop_test::ChildProcess;
using desktop_test::Clock;
using desktop_test::RunningApplication;
using desktop_test::Screen;
using desktop_test::titled;

constexpr const char* noTrayer = "no tray host: trayer is not installed (scripts/setup installs it)";

// The command prefix that starts a copy without root's power over file modes (`dropped`, as
// setpriv names them), as a user's own copy runs: empty when not root; none when root lacks setpriv.
std::optional<std::vector<std::string>> asAUser(const char* dropped)
{
    if (::geteuid() != 0) {
        return std::vector<std::string>{};
    }
    const auto setpriv = desktop_test::findExecutable("setpriv");
    if (!setpriv) {
        return std::nullopt;
    }
    return std::vector<std::string>{*setpriv, "--bounding-set", dropped};
}

// trayer, a tray host, along the top right of the screen, once it holds the tray (or its time to
// take it is up); none where trayer is not installed.
std::unique_ptr<ChildProcess> startTray(const desktop_test::DesktopSession& desktop, Screen& screen)
{
    const auto trayer = desktop_test::findExecutable("trayer");
    if (!trayer) {
        return nullptr;
    }
    auto tray = std::make_unique<ChildProcess>(
        std::vector<std::string>{*trayer, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                 "120", "--height", "24"},
        desktop.environment());
    const auto trayDeadline = Clock::now() + desktop_test::startLimit;
    while (!screen.selectionOwned("_NET_SYSTEM_TRAY_S0") && Clock::now() < trayDeadline) {
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
    }
    return tray;
}

TEST(DesktopApplicationTest, StartsAgainstTheLoopbackServiceShowsTheHistoryAndItsTrayMenu)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    const auto tray = startTray(*desktop, screen);
    if (!tray) {
        GTEST_SKIP() << noTrayer;
    }
    ASSERT_TRUE(screen.selectionOwned("_NET_SYSTEM_TRAY_S0")) << "trayer did not take the tray";

    RunningApplication app(*desktop);
    const auto main = screen.waitFor([](const AppWindow& w) { return titled(w, "History"); });
    ASSERT_TRUE(main) << "the main window never showed its content";
    EXPECT_TRUE(app.serviceReached(30s)) << "the start-up talks to the loopback service";

    // The tray icon: a small window of ours inside the tray host. Either button opens the menu.
    const auto icon = screen.waitFor([](const AppWindow& w) { return w.width <= 64 && w.height <= 64; });
    ASSERT_TRUE(icon) << "no tray icon";
    const auto isMenu = [](const AppWindow& w) { return w.overrideRedirect && w.height > 100; };
    for (const unsigned button : {1u, 3u}) {
        SCOPED_TRACE(button == 1 ? "left click" : "right click");
        screen.click(*icon, button);
        ASSERT_TRUE(screen.waitFor(isMenu, 15s)) << "clicking the tray icon showed no menu";
        screen.escape();
        ASSERT_TRUE(screen.waitForNone(isMenu, 15s)) << "Escape left the menu open";
    }
}

enum class QuitFrom { mainWindow, settings };

// The window keys as a user meets them: Ctrl+, in the main window opens the settings; with the
// main window closed, Ctrl+O in the settings brings it back; Ctrl+Q in `quitFrom` quits.
void useTheWindowKeys(const desktop_test::DesktopSession& desktop, Screen& screen, QuitFrom quitFrom)
{
    RunningApplication app(desktop);
    const auto isMain = [](const AppWindow& w) { return titled(w, "History"); };
    const auto isSettings = [](const AppWindow& w) { return titled(w, "General"); };
    auto main = screen.waitFor(isMain);
    ASSERT_TRUE(main) << "no main window";
    // Without a sound server no permissions sheet comes up: the window has the keyboard.
    ASSERT_TRUE(screen.waitForActive(*main, 15s)) << "the main window did not get the keyboard";
    screen.chord({"Control_L", "comma"});
    auto settings = screen.waitFor(isSettings, 15s);
    ASSERT_TRUE(settings) << "Ctrl+, in the main window opened no settings";
    ASSERT_TRUE(screen.waitForActive(*settings, 15s)) << "the settings window did not get the keyboard";

    screen.close(*main);
    ASSERT_TRUE(screen.waitForNone(isMain, 15s)) << "the main window did not close";
    screen.chord({"Control_L", "o"});
    main = screen.waitFor(isMain, 15s);
    ASSERT_TRUE(main) << "Ctrl+O in the settings window did not bring the main window back";
    ASSERT_TRUE(screen.waitForActive(*main, 15s)) << "the main window came back without the keyboard";

    if (quitFrom == QuitFrom::settings) {
        screen.chord({"Control_L", "comma"});
        ASSERT_TRUE(screen.waitForActive(*settings, 15s)) << "Ctrl+, did not bring the settings forward";
    }
    screen.chord({"Control_L", "q"});
    EXPECT_TRUE(app.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit)))
        << "Ctrl+Q did not quit";
}

const struct {
    const char* where;
    QuitFrom quitFrom;
} quitWindows[] = {
    {"Ctrl+Q in the main window", QuitFrom::mainWindow},
    {"Ctrl+Q in the settings window", QuitFrom::settings},
};

// The menu in the tray belongs to no window: its keys must work in the windows all the same.
TEST(DesktopApplicationTest, WithATrayTheMenuKeysWorkInTheMainAndSettingsWindows)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    const auto tray = startTray(*desktop, screen);
    if (!tray) {
        GTEST_SKIP() << noTrayer;
    }
    ASSERT_TRUE(screen.selectionOwned("_NET_SYSTEM_TRAY_S0")) << "trayer did not take the tray";
    for (const auto& row : quitWindows) {
        SCOPED_TRACE(row.where);
        ASSERT_NO_FATAL_FAILURE(useTheWindowKeys(*desktop, screen, row.quitFrom));
    }
}

// The menu in the main window's menu bar holds the same keys the windows serve: one claim each.
TEST(DesktopApplicationTest, WithoutATrayTheMenuKeysWorkInTheMainAndSettingsWindows)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    for (const auto& row : quitWindows) {
        SCOPED_TRACE(row.where);
        ASSERT_NO_FATAL_FAILURE(useTheWindowKeys(*desktop, screen, row.quitFrom));
    }
}

// A second start in the same session runs no second copy over the same data: it brings the first
// one's main window back, however the user put it away, and exits.
TEST(DesktopApplicationTest, ASecondStartBringsTheRunningWindowForwardAndExits)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication first(*desktop);
    const auto isMain = [](const AppWindow& w) { return titled(w, "History"); };
    ASSERT_TRUE(screen.waitFor(isMain)) << "no main window";

    const struct {
        const char* how;
        void (Screen::*putAway)(const AppWindow&);
    } ways[] = {
        {"closed, as a user without a tray would", &Screen::close},
        {"minimised", &Screen::minimize},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const auto shown = screen.waitFor(isMain, 15s);
        ASSERT_TRUE(shown) << "no main window";
        (screen.*way.putAway)(*shown);
        ASSERT_TRUE(screen.waitForNone(isMain, 15s)) << "the main window did not go away";

        RunningApplication second(*desktop);
        const auto output =
            second.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit));
        ASSERT_TRUE(output) << "the second start did not exit";
        EXPECT_NE(output->find("tarnwell: already running in this session; brought its window forward"),
                  std::string::npos)
            << *output;
        EXPECT_TRUE(screen.waitFor(isMain, 15s)) << "the first copy's window did not come back";
    }
}

// Starts a copy with `extra` in its environment (through `launcher`) while another runs, and
// expects it to exit at once saying so, leaving one main window on the screen.
void expectASecondCopyKeptOut(const desktop_test::DesktopSession& desktop, Screen& screen,
                              const std::vector<std::string>& extra, const std::vector<std::string>& launcher = {})
{
    RunningApplication second(desktop, std::nullopt, {}, extra, launcher);
    const auto output = second.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit));
    ASSERT_TRUE(output) << "the second start did not exit";
    EXPECT_NE(output->find("tarnwell: already running in this session ("), std::string::npos) << *output;
    const auto windows = screen.applicationWindows();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const AppWindow& w) { return titled(w, "History"); }), 1);
}

// Starts a copy with `first` in its environment and, while it runs, expects one with `second`
// kept out (expectASecondCopyKeptOut); then ends the first.
void expectOneCopyRuns(const desktop_test::DesktopSession& desktop, Screen& screen,
                       const std::vector<std::string>& first, const std::vector<std::string>& second,
                       const std::vector<std::string>& launcher = {})
{
    const auto isMain = [](const AppWindow& w) { return titled(w, "History"); };
    {
        RunningApplication running(desktop, std::nullopt, {}, first, launcher);
        ASSERT_TRUE(screen.waitFor(isMain)) << "no main window: " << running.process->readAll(1s).value_or("");
        expectASecondCopyKeptOut(desktop, screen, second, launcher);
    }
    ASSERT_TRUE(screen.waitForNone(isMain, 15s)) << "the first copy's window stayed";
}

// Where no session bus answers, the runtime folder's lock keeps a second copy of the session out,
// even one over other data (each start here has its own).
TEST(DesktopApplicationTest, WithoutASessionBusALockKeepsASecondCopyOut)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = false});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    platform::TemporaryDirectory nowhere;
    const std::vector<std::string> noBus{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (nowhere.path() / "bus").string()};
    RunningApplication first(*desktop, std::nullopt, {}, noBus);
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << "no main window";

    expectASecondCopyKeptOut(*desktop, screen, noBus);
}

using testsupport::HeldLock;

// A start's environment with no session bus (its address names nothing) and no runtime folder, its
// temporary folder `temporary`.
std::vector<std::string> withoutBusNorRuntime(const std::filesystem::path& temporary)
{
    return {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (temporary / "bus").string(), "XDG_RUNTIME_DIR=",
            "TMPDIR=" + temporary.string()};
}

using testsupport::AnotherUsersLocks;

// Without a runtime folder the lock is in the data folder, which nobody else can make: another user's
// folder named "tarnwell-<uid>" in the shared temporary folder, or its going away between two
// starts, changes nothing, and another user's copy never keeps this user's from starting.
TEST(DesktopApplicationTest, WithoutARuntimeFolderTheLockIsInAFolderOfTheUsersOwn)
{
    namespace fs = std::filesystem;
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = false});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    const testsupport::ScopedUmask open(000);
    platform::TemporaryDirectory temporary{"no-runtime"};
    fs::permissions(temporary.path(), fs::perms::all | fs::perms::sticky_bit);
    // Both copies over the same data, as one user's copies are.
    platform::TemporaryDirectory data{"shared-data"};
    auto noRuntime = withoutBusNorRuntime(temporary.path());
    noRuntime.push_back("TARNWELL_DATA_ROOT=" + data.path().string());
    const auto squatted = temporary / ("tarnwell-" + std::to_string(::getuid()));
    fs::create_directory(squatted);
    fs::permissions(squatted, fs::perms::all);
    if (!AnotherUsersLocks::giveToAnotherUser(squatted)) {
        GTEST_SKIP() << "only root can make a folder another user's (chown refused)";
    }
    // Another user's copy, as an earlier version named its lock for everyone.
    const HeldLock othersCopy(temporary / "tarnwell.lock");

    RunningApplication first(*desktop, std::nullopt, {}, noRuntime);
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << "no main window";
    expectASecondCopyKeptOut(*desktop, screen, noRuntime);
    fs::remove(squatted);
    expectASecondCopyKeptOut(*desktop, screen, noRuntime);
    EXPECT_FALSE(fs::exists(squatted)) << "the temporary folder, where anyone takes names, is not used";
}

// A copy started with a session bus and one started without it, either first, find the same lock.
TEST(DesktopApplicationTest, ACopyWithASessionBusAndOneWithoutAreOneCopy)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    platform::TemporaryDirectory nowhere;
    platform::TemporaryDirectory data{"shared-data"};
    const std::string sameData = "TARNWELL_DATA_ROOT=" + data.path().string();
    const std::vector<std::string> withBus{sameData};
    const std::vector<std::string> noBus{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (nowhere.path() / "bus").string(),
                                         sameData};
    for (const bool busFirst : {true, false}) {
        SCOPED_TRACE(busFirst ? "the first copy has the bus" : "the second copy has the bus");
        ASSERT_NO_FATAL_FAILURE(
            expectOneCopyRuns(*desktop, screen, busFirst ? withBus : noBus, busFirst ? noBus : withBus));
    }
}

// Every start takes the same lock, in the data folder, whatever its runtime folder: the session's
// own, none, a shared one (1777) where another user's copy holds tarnwell.lock, or a read-only one;
// root, who writes through modes, starts each copy without that power (setpriv), as a user's own
// copy runs.
TEST(DesktopApplicationTest, WhateverItsRuntimeFolderEveryStartTakesTheSameLock)
{
    namespace fs = std::filesystem;
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = false});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    const auto userPrefix = asAUser("-dac_override");
    if (!userPrefix) {
        GTEST_SKIP() << "running as root, and setpriv (util-linux) is missing to start the copies without root's "
                        "power to write through a read-only mode";
    }
    enum class Runtime { session, none, sharedHeldByAnother, readOnly };
    const struct {
        const char* why;
        Runtime first;
        Runtime second;
    } cases[] = {
        {"with the session's runtime folder, then without one", Runtime::session, Runtime::none},
        {"without a runtime folder, then with the session's", Runtime::none, Runtime::session},
        {"in a shared runtime folder (1777) where another user's copy holds tarnwell.lock, then with the session's",
         Runtime::sharedHeldByAnother, Runtime::session},
        {"in a read-only runtime folder, then without one", Runtime::readOnly, Runtime::none},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        platform::TemporaryDirectory runtime{"runtime"};
        platform::TemporaryDirectory data{"shared-data"};
        std::optional<testsupport::ReadOnlyFolder> readOnly;
        std::optional<HeldLock> othersCopy;
        const auto environment = [&](Runtime place) {
            std::vector<std::string> noBus{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (data.path() / "bus").string(),
                                           "TARNWELL_DATA_ROOT=" + data.path().string()};
            if (place == Runtime::none) {
                noBus.push_back("XDG_RUNTIME_DIR=");
            } else if (place != Runtime::session) {
                noBus.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
            }
            return noBus;
        };
        if (row.first == Runtime::sharedHeldByAnother) {
            fs::permissions(runtime.path(), fs::perms::all | fs::perms::sticky_bit);
            othersCopy.emplace(runtime / "tarnwell.lock");
            if (!AnotherUsersLocks::giveToAnotherUser(runtime / "tarnwell.lock")) {
                GTEST_SKIP() << "only root can make a file another user's (chown refused)";
            }
        } else if (row.first == Runtime::readOnly) {
            readOnly.emplace(runtime.path());
        }
        ASSERT_NO_FATAL_FAILURE(
            expectOneCopyRuns(*desktop, screen, environment(row.first), environment(row.second), *userPrefix));
    }
}

// A data folder an older build left open to others (0755, a mkdir under umask 022): another user
// who opened it, and holds a lock on it, before a start made it the owner's only keeps this user's
// copy from starting no more than a second copy from being kept out, and cannot open the lock file.
TEST(DesktopApplicationTest, AnotherUserHoldingAnOlderDataFolderCannotKeepTheUsersCopyOut)
{
    namespace fs = std::filesystem;
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = false});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    platform::TemporaryDirectory temporary{"no-runtime"};
    platform::TemporaryDirectory data{"older-data"};
    const auto folder = data / "Tarnwell";
    fs::create_directory(folder);
    fs::permissions(data.path(), AnotherUsersLocks::readableByAll);
    fs::permissions(folder, AnotherUsersLocks::readableByAll);
    const AnotherUsersLocks other({folder});
    if (!other.running()) {
        GTEST_SKIP() << "only root can start a process as another user";
    }
    ASSERT_TRUE(other.holds(folder)) << "the other user could not reach the data folder: the case is not set up";
    for (const bool withRuntime : {false, true}) {
        SCOPED_TRACE(withRuntime ? "with the session's runtime folder" : "without a runtime folder");
        auto environment =
            withRuntime
                ? std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (temporary.path() / "bus").string()}
                : withoutBusNorRuntime(temporary.path());
        environment.push_back("TARNWELL_DATA_ROOT=" + data.path().string());
        ASSERT_NO_FATAL_FAILURE(expectOneCopyRuns(*desktop, screen, environment, environment));
    }
    const AnotherUsersLocks later({folder / "tarnwell.lock"});
    EXPECT_FALSE(later.holds(folder / "tarnwell.lock")) << "another user opened the lock file";
}

// The data folder's lock place holds something other than a lock file of the user's own, as a
// mistake or another program could leave it: a named pipe its owner may only read, on which an open
// for reading waits, or a symbolic or hard link to a file of the user's. The first copy starts, a
// second is kept out, and the linked file keeps its content and mode. A folder with something in
// it cannot be replaced: the start says why and exits, and the folder keeps what it holds. Root
// starts each copy without its power over file modes (setpriv), as a user's own copy runs.
TEST(DesktopApplicationTest, ALockPlaceHoldingSomethingElseStillLetsOneCopyRun)
{
    namespace fs = std::filesystem;
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = false});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    const auto userPrefix = asAUser("-dac_override,-dac_read_search");
    if (!userPrefix) {
        GTEST_SKIP() << "running as root, and setpriv (util-linux) is missing to start the copies without root's "
                        "power over file modes";
    }
    enum class Entry { pipe, linkToOwnFile, hardLinkToOwnFile, fullFolder };
    const struct {
        const char* why;
        Entry entry;
    } cases[] = {
        {"a named pipe its owner may only read", Entry::pipe},
        {"a symbolic link to a file of the user's own", Entry::linkToOwnFile},
        {"a hard link to a file of the user's own that others may read", Entry::hardLinkToOwnFile},
        {"a folder with something in it", Entry::fullFolder},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        platform::TemporaryDirectory temporary{"no-runtime"};
        platform::TemporaryDirectory data{"data"};
        const auto lock = data / "Tarnwell" / "tarnwell.lock";
        platform::Paths::createPrivateDirectories(lock.parent_path());
        const auto notes = temporary / "notes";
        testsupport::writeFile(notes, "the user's notes");
        constexpr auto notesMode =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        fs::permissions(notes, notesMode);
        if (row.entry == Entry::pipe) {
            ASSERT_EQ(::mkfifo(lock.c_str(), 0400), 0);
        } else if (row.entry == Entry::linkToOwnFile) {
            fs::create_symlink(notes, lock);
        } else if (row.entry == Entry::hardLinkToOwnFile) {
            fs::create_hard_link(notes, lock);
        } else {
            fs::create_directory(lock);
            testsupport::writeFile(lock / "kept", "kept");
        }
        auto environment = withoutBusNorRuntime(temporary.path());
        environment.push_back("TARNWELL_DATA_ROOT=" + data.path().string());

        if (row.entry == Entry::fullFolder) {
            RunningApplication refused(*desktop, std::nullopt, {}, environment, *userPrefix);
            const auto output =
                refused.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit));
            ASSERT_TRUE(output) << "the start did not stop";
            EXPECT_NE(output->find(lock.string() + " is not a lock file of this user's own and cannot be replaced (it "
                                                   "is a folder with something in it)"),
                      std::string::npos)
                << *output;
            EXPECT_EQ(testsupport::readFile(lock / "kept"), "kept");
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(expectOneCopyRuns(*desktop, screen, environment, environment, *userPrefix));
        EXPECT_EQ(fs::symlink_status(lock).type(), fs::file_type::regular);
        EXPECT_EQ(testsupport::readFile(notes), "the user's notes");
        EXPECT_EQ(fs::status(notes).permissions(), notesMode);
        EXPECT_EQ(fs::hard_link_count(notes), 1u) << "the link at the lock's place was kept";
    }
}

// A hard-link backup of the data folder (cp -al, rsync --link-dest) made while a copy runs gives its
// lock file a second name: that file is still the running copy's lock, so a second copy over the
// same data is kept out, and the backup's name still names the held file.
TEST(DesktopApplicationTest, ARunningCopysLockWithASecondNameKeepsASecondCopyOut)
{
    namespace fs = std::filesystem;
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = false});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    platform::TemporaryDirectory temporary{"no-runtime"};
    platform::TemporaryDirectory data{"data"};
    platform::TemporaryDirectory backup{"backup"};
    auto environment = withoutBusNorRuntime(temporary.path());
    environment.push_back("TARNWELL_DATA_ROOT=" + data.path().string());
    const auto lock = data / "Tarnwell" / "tarnwell.lock";

    RunningApplication running(*desktop, std::nullopt, {}, environment);
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); }))
        << "no main window: " << running.process->readAll(1s).value_or("");
    fs::create_hard_link(lock, backup / "tarnwell.lock");

    expectASecondCopyKeptOut(*desktop, screen, environment);
    EXPECT_TRUE(fs::equivalent(lock, backup / "tarnwell.lock")) << "the running copy's lock file was replaced";
}

// Whether `folder` is there within `limit`: the start-up makes some folders after its windows show.
bool appears(const std::filesystem::path& folder, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!std::filesystem::is_directory(folder) && Clock::now() < deadline) {
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(100));
    }
    return std::filesystem::is_directory(folder);
}

// Every folder the application makes is its owner's only, whatever the umask it was started with:
// settings, data (with the lock's file), Training and logs.
TEST(DesktopApplicationTest, EveryFolderTheApplicationMakesIsTheOwnersOnlyUnderAnOpenUmask)
{
    namespace fs = std::filesystem;
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = false});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    const testsupport::ScopedUmask open(000);
    platform::TemporaryDirectory temporary{"open-umask"};
    const auto noRuntime = withoutBusNorRuntime(temporary.path());
    RunningApplication app(*desktop, std::nullopt, {}, noRuntime);
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << "no main window";
    // A first start offers the speech-model download once the start-up has gone that far.
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return w.width == 300; })) << "no download offer";

    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit);
    for (const auto& expected : {app.root / "config" / "kestrane", app.root / "data" / "Tarnwell" / "Training",
                                 app.root / "data" / "Kestrane" / "logs"}) {
        EXPECT_TRUE(appears(expected, limit)) << expected << " was not made";
    }
    for (const auto& top : {app.root / "data", app.root / "config"}) {
        EXPECT_EQ(fs::status(top).permissions() & fs::perms::all, platform::Paths::privateFolderPermissions) << top;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const auto permissions = entry.symlink_status().permissions();
            if (entry.is_directory()) {
                EXPECT_EQ(permissions & fs::perms::all, platform::Paths::privateFolderPermissions) << entry.path();
            } else {
                EXPECT_EQ(permissions & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
                    << entry.path();
            }
        }
    }
}

TEST(DesktopApplicationTest, WithoutATrayTheMenuLivesInTheWindowAndTheLogSaysWhy)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop);
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << "no main window";
    EXPECT_TRUE(
        app.waitForOutput("[App] No system tray on this desktop; the Tarnwell menu is in the main window", 10s));
}

TEST(DesktopApplicationTest, TheHotkeyShowsTheDictationPanelAboveTheBottomOfTheScreen)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop);
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return titled(w, "History"); })) << "no main window";

    // A first start offers the speech-model download in its own panel; the dictation panel is new.
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return w.width == 300; }, 15s)) << "no download offer";
    std::vector<::Window> before;
    for (const AppWindow& w : screen.applicationWindows()) {
        before.push_back(w.id);
    }
    const auto isNew = [&](const AppWindow& w) { return std::find(before.begin(), before.end(), w.id) == before.end(); };

    // Super+period held: the push starts (with no sound server it ends in the panel's error).
    screen.key("Super_L", true);
    screen.key("period", true);
    const auto panel = screen.waitFor([&](const AppWindow& w) { return w.width == 300 && isNew(w); }, 15s);
    screen.key("period", false);
    screen.key("Super_L", false);
    ASSERT_TRUE(panel) << "the hotkey showed no panel";
    EXPECT_EQ(panel->x + panel->width / 2, 1280 / 2) << "centred";
    EXPECT_EQ(panel->y + panel->height, 800 - 100) << "100 points above the bottom of the work area";
}

// A whole dictation on a real desktop: the hotkey held while the sound server's microphone hears a
// speech clip, the recording sent to the service's transcription and clean-up routes (loopback,
// scripted answers; no speech model is installed, so the cloud result is awaited), and the text
// pasted into the focused window of another program.
TEST(DesktopApplicationTest, ADictationIsPastedIntoTheFocusedWindow)
{
    platform::testing::PulseAudioTestServer sound(desktop_test::microphoneModules);
    if (const auto why = desktop_test::useTestMicrophone(sound)) {
        GTEST_SKIP() << *why;
    }
    const auto python = desktop_test::findExecutable("/usr/bin/python3");
    const auto paplay = desktop_test::findExecutable("paplay");
    const std::string clip(desktop_test::speechClip);
    if (!python || !paplay || !std::filesystem::exists(clip)) {
        GTEST_SKIP() << "needs python3 with GTK, paplay and pocketsphinx-testdata (scripts/setup installs them)";
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop, sound.serverString(), [](platform::HttpTestServer& service) {
        desktop_test::transcriptionAnswers(service, "hello from the loopback");
        desktop_test::cleanupAnswers(service, "Hello from the loopback.");
    });
    const auto main = screen.waitFor([](const AppWindow& w) { return titled(w, "History"); });
    ASSERT_TRUE(main) << "no main window";
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return w.width == 300; }, 15s)) << "no download offer";
    // The sound server lets the application capture: the content raised no permissions sheet.
    const auto windows = screen.applicationWindows();
    EXPECT_TRUE(
        std::none_of(windows.begin(), windows.end(), [&](const AppWindow& w) { return screen.transientFor(w, *main); }));

    ChildProcess target({*python, desktop_test::helperPath("text_window.py")}, desktop->environment());
    ASSERT_TRUE(target.waitForLine("ready", 30s)) << "the text window never got the focus";

    screen.key("Super_L", true);
    screen.key("period", true);
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return w.width == 300 && w.y + w.height == 700; }, 15s))
        << "no listening panel";
    // The clip plays in real time into the microphone; paplay ends when it has all been heard.
    ChildProcess player({*paplay, "--server=" + sound.serverString(), "-d", "vsink", clip}, {});
    EXPECT_TRUE(player.readAll(60s)) << "the clip did not finish playing";
    screen.key("period", false);
    screen.key("Super_L", false);

    const auto pasted = target.waitForLine("text:Hello from the loopback.", 60s);
    EXPECT_TRUE(pasted) << app.log();
    // The recording went up as a WAV of what the microphone heard (the clip lasts over 3 s).
    const auto requests = app.service.requests();
    const auto upload = std::find_if(requests.begin(), requests.end(),
                                     [](const auto& request) { return request.path == "/v1/proxy/groq"; });
    ASSERT_NE(upload, requests.end());
    const auto file = std::find_if(upload->formParts.begin(), upload->formParts.end(),
                                   [](const auto& part) { return part.name == "file"; });
    ASSERT_NE(file, upload->formParts.end());
    EXPECT_EQ(file->content.substr(8, 4), "WAVE");
    EXPECT_GT(file->content.size(), std::size_t{3 * 16000 * 2});
    if (!pasted) {
        for (const auto& request : app.service.requests()) {
            std::fprintf(stderr, "request %s %s\n", request.method.c_str(), request.path.c_str());
        }
        std::fprintf(stderr, "%s\n", app.process->readAll(3000ms).value_or("").c_str());
        std::fprintf(stderr, "target: %s\n", target.readAll(1000ms).value_or("").c_str());
    }
}

} // namespace
