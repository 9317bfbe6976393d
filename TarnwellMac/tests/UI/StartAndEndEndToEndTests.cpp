// The application's start and end as a person meets them, on a private X display: the X server
// going away at points of the start, and the end signals during the start and during the end.
#include "TarnwellMac/tests/UI/ApplicationHome.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/FileChangeStop.hpp"
#include "TestSupport/XConnectionStop.hpp"

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using desktop_test::ApplicationHome;
using desktop_test::appLimit;
using desktop_test::eventually;
namespace FileChangeStop = testsupport::FileChangeStop;
namespace XConnectionStop = testsupport::XConnectionStop;

// What a killed save left in the data folder; the start removes it once it holds the display and
// the log, before it opens any X connection of its own.
constexpr const char* leftover = ".keychain.json.aZ09xQ";

// Starts the application of `home` and waits until it has stopped itself before removing the
// leftover: false when it does not stop in time.
bool startStoppedBeforeItsLeftovers(const desktop_test::DesktopSession& desktop, ApplicationHome& home)
{
    testsupport::writeFile(home.data() / "Tarnwell" / leftover, "{}");
    home.start(desktop, home.noSoundServer(), FileChangeStop::environment(FileChangeStop::beforeRemoving, leftover));
    return eventually([&] { return FileChangeStop::isStopped(home.process->pid()); }, appLimit);
}

// Starts the application of `home` and waits until it has stopped itself right before Qt's
// platform plugin connects to the display, past the start's own check of it: false when it does
// not stop in time.
bool startStoppedBeforeQtConnects(const desktop_test::DesktopSession& desktop, ApplicationHome& home,
                                  bool onceConnected = false)
{
    home.start(desktop, home.noSoundServer(),
               XConnectionStop::environment(XConnectionStop::qtPlatformPlugin, onceConnected));
    return eventually([&] { return FileChangeStop::isStopped(home.process->pid()); }, appLimit);
}

// How many times `log` holds `line`.
std::size_t countOf(const std::string& log, const std::string& line)
{
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// What a sanitizer says of a crash or a leak, in the output or the log.
bool sanitizerReported(const std::string& text)
{
    return text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}

// The number of a display that went, kept from the X servers other tests start (each takes the
// first free number, where the application would find it) until this goes: by its lock file, as a
// running server keeps it, and by its abstract socket, bound but never listening, which a server
// started with -displayfd tries first and which refuses a client's connection.
class HeldDisplayNumber {
public:
    explicit HeldDisplayNumber(const std::string& display)
        : lock_("/tmp/.X" + display.substr(1) + "-lock"), socket_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        lockHeld_ = holdLockFile();
        held_ = lockHeld_ && holdSocket("/tmp/.X11-unix/X" + display.substr(1));
    }
    ~HeldDisplayNumber()
    {
        if (lockHeld_) {
            unlink(lock_.c_str()); // never another server's
        }
    }
    HeldDisplayNumber(const HeldDisplayNumber&) = delete;
    HeldDisplayNumber& operator=(const HeldDisplayNumber&) = delete;

    // False when another server took the number first.
    bool held() const { return held_; }

private:
    bool holdLockFile() const
    {
        const int file = open(lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (file < 0) {
            return false;
        }
        // A server's own form: the holder's process id in ten columns.
        std::array<char, 12> text{};
        const int length = std::snprintf(text.data(), text.size(), "%10d\n", static_cast<int>(getpid()));
        const bool written = write(file, text.data(), static_cast<std::size_t>(length)) == length;
        close(file);
        return written;
    }

    bool holdSocket(const std::string& path) const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size()); // the first byte 0: abstract
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        return socket_.get() >= 0 && bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), size) == 0;
    }

    std::string lock_;
    platform::FileDescriptor socket_;
    bool lockHeld_ = false;
    bool held_ = false;
};

// Ends the display of `desktop` and holds its number in `held`, unless another X server took it first.
void endAndHold(desktop_test::DesktopSession& desktop, std::optional<HeldDisplayNumber>& held)
{
    const std::string display = desktop.display();
    desktop.endDisplay();
    held.emplace(display);
}

// Another test's X server may take a number in the moment between its server's end and its hold.
constexpr int attemptsToHoldTheNumber = 3;

// Lets the application `home` stopped go on once the display's number is held; else ends it
// before it finds the server that took the number.
void resumeWhereHeld(ApplicationHome& home, const HeldDisplayNumber& held)
{
    home.process->signal(held.held() ? SIGCONT : SIGKILL);
}

// When the X server goes, as the start sees it.
enum class Gone {
    beforeTheStart,
    betweenTheCheckAndQtsConnection,
    asQtsConnectionIsMade,
    whileQtAloneHoldsIt,
    asTheShortcutIsRegistered,
    asTheFirstWindowShows
};

// Whether the display goes before Qt holds it: the start then says it cannot open it, and has
// made no log yet.
bool goneBeforeQtHoldsIt(Gone when)
{
    return when == Gone::beforeTheStart || when == Gone::betweenTheCheckAndQtsConnection ||
           when == Gone::asQtsConnectionIsMade;
}

// Ends the display of `desktop` at `when` in the start of `home`'s application, which it starts,
// and holds its number in `held`.
void endTheDisplay(Gone when, desktop_test::DesktopSession& desktop, ApplicationHome& home,
                   std::optional<HeldDisplayNumber>& held)
{
    switch (when) {
    case Gone::beforeTheStart:
        endAndHold(desktop, held);
        if (held->held()) {
            home.start(desktop, home.noSoundServer());
        }
        return;
    case Gone::betweenTheCheckAndQtsConnection:
    case Gone::asQtsConnectionIsMade:
        ASSERT_TRUE(startStoppedBeforeQtConnects(desktop, home, when == Gone::asQtsConnectionIsMade)) << home.log();
        endAndHold(desktop, held);
        resumeWhereHeld(home, *held);
        return;
    case Gone::whileQtAloneHoldsIt:
        ASSERT_TRUE(startStoppedBeforeItsLeftovers(desktop, home)) << home.log();
        endAndHold(desktop, held);
        resumeWhereHeld(home, *held);
        return;
    case Gone::asTheShortcutIsRegistered:
        home.start(desktop, home.noSoundServer());
        ASSERT_TRUE(home.logged("[Dictation] Shortcut registered")) << home.log();
        endAndHold(desktop, held);
        return;
    case Gone::asTheFirstWindowShows: {
        home.start(desktop, home.noSoundServer());
        {
            // Closed before the display goes: Xlib would end this test program.
            desktop_test::Screen screen(desktop.display());
            ASSERT_TRUE(screen.waitFor([](const desktop_test::AppWindow&) { return true; })) << home.log();
        }
        endAndHold(desktop, held);
        return;
    }
    }
}

// The X server going away at any point of the start ends the application as it does once the
// application runs: status 1, one line in the log, no crash and no sanitizer report. Before the
// start, or before Qt's own connection, the application says that it cannot open the display, as
// it does without DISPLAY.
TEST(StartAndEndEndToEndTest, TheDisplayGoingAwayDuringTheStartEndsItWithStatusOne)
{
    const struct {
        const char* when;
        Gone gone;
    } rows[] = {
        {"gone before the start: Qt would abort on connecting", Gone::beforeTheStart},
        {"gone after the start's check, before Qt connects: Qt's fatal message would abort",
         Gone::betweenTheCheckAndQtsConnection},
        {"gone once Qt has connected, as it reads the screens: Qt would crash on the replies it lacks",
         Gone::asQtsConnectionIsMade},
        {"gone while Qt alone holds it: the application's own connections cannot open", Gone::whileQtAloneHoldsIt},
        {"gone as the shortcut is registered: the key monitor starts over a dying connection",
         Gone::asTheShortcutIsRegistered},
        {"gone as the first window shows: Qt calls Xlib on its lost connection", Gone::asTheFirstWindowShows},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        for (int attempt = 1;; ++attempt) {
            TARNWELL_START_DESKTOP(desktop, {.sessionBus = true});
            ApplicationHome home;
            std::optional<HeldDisplayNumber> held;
            ASSERT_NO_FATAL_FAILURE(endTheDisplay(row.gone, *desktop, home, held));
            if (!held->held() && attempt < attemptsToHoldTheNumber) {
                continue; // the application may have found the other server: the row starts over
            }
            ASSERT_TRUE(held->held()) << "another X server took " << desktop->display() << " at once, "
                                      << attemptsToHoldTheNumber << " times";
            const auto output = home.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(appLimit));
            const auto status = home.process->waitForStatus(appLimit);
            ASSERT_TRUE(status) << "the application did not end\n" << home.log();
            const std::string log = goneBeforeQtHoldsIt(row.gone) ? std::string() : home.log();
            ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n"
                                            << output.value_or("") << log;
            EXPECT_EQ(WEXITSTATUS(*status), 1) << output.value_or("") << log;
            EXPECT_FALSE(sanitizerReported(output.value_or("") + log)) << output.value_or("") << log;
            if (goneBeforeQtHoldsIt(row.gone)) {
                EXPECT_NE(output.value_or("").find("tarnwell: cannot open the X11 display"), std::string::npos)
                    << output.value_or("");
            } else {
                EXPECT_EQ(countOf(log, "[App] The X display went away"), 1u) << log;
            }
            break;
        }
    }
}

// End signals while the start is under way (here, stopped before it removes the leftover) take
// no default action: the start goes on to what it holds, and the event loop then ends it in
// order, with status 0 and the signal in the log. A second signal is only logged: the end goes on.
// The end that watches for them must be made before the start's work: until then a signal ends
// the process at once, and the leftover would stay.
TEST(StartAndEndEndToEndTest, ASignalDuringTheStartEndsItInOrderAndASecondOneIsOnlyLogged)
{
    const struct {
        const char* name;
        std::vector<int> signals;
    } rows[] = {
        {"SIGTERM, as a session's end sends", {SIGTERM}},
        {"SIGHUP, as a closing terminal sends", {SIGHUP}},
        {"Ctrl+C pressed twice in a terminal, then a session's end", {SIGINT, SIGTERM}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TARNWELL_START_DESKTOP(desktop, {.sessionBus = true});
        ApplicationHome home;
        ASSERT_TRUE(startStoppedBeforeItsLeftovers(*desktop, home)) << home.log();
        for (const int number : row.signals) {
            home.process->signal(number);
        }
        home.process->signal(SIGCONT);
        const auto status = home.process->waitForStatus(appLimit);
        ASSERT_TRUE(status) << "the application did not end\n" << home.log();
        const std::string log = home.log();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << log;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << log;
        EXPECT_FALSE(sanitizerReported(log)) << log;
        EXPECT_FALSE(std::filesystem::exists(home.data() / "Tarnwell" / leftover)) << "the start did not go on";
        EXPECT_EQ(countOf(log, "[App] Ending on signal "), 1u) << log;
        EXPECT_EQ(countOf(log, " during the end; the end goes on"), row.signals.size() - 1) << log;
    }
}

// The X server of a desktop stopped, as a hung server is, until this goes.
class FrozenDisplay {
public:
    explicit FrozenDisplay(const desktop_test::DesktopSession& desktop) : desktop_(desktop)
    {
        desktop_.signalDisplay(SIGSTOP);
    }
    ~FrozenDisplay() { desktop_.signalDisplay(SIGCONT); }
    FrozenDisplay(const FrozenDisplay&) = delete;
    FrozenDisplay& operator=(const FrozenDisplay&) = delete;

private:
    const desktop_test::DesktopSession& desktop_;
};

// An end signal while the start waits on a frozen X server, which may never answer, ends it there
// and then, with status 0 and a line saying so: nothing of the start is made yet. The application
// stops itself right before the connection, and the signal comes as it goes on into it.
TEST(StartAndEndEndToEndTest, ASignalWhileTheStartWaitsOnAFrozenXServerEndsIt)
{
    const struct {
        const char* when;
        const char* caller;
    } rows[] = {
        {"frozen before the start: the start's own check of the display waits for the answer",
         XConnectionStop::theProgram},
        {"frozen after that check: Qt's platform plugin waits for the answer to its connection",
         XConnectionStop::qtPlatformPlugin},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        TARNWELL_START_DESKTOP(desktop, {});
        ApplicationHome home;
        std::optional<FrozenDisplay> frozen;
        if (row.caller == XConnectionStop::theProgram) {
            frozen.emplace(*desktop);
        }
        home.start(*desktop, home.noSoundServer(), XConnectionStop::environment(row.caller));
        ASSERT_TRUE(eventually([&] { return FileChangeStop::isStopped(home.process->pid()); }, appLimit));
        if (!frozen) {
            frozen.emplace(*desktop);
        }
        home.process->signal(SIGCONT);
        home.process->signal(SIGTERM);
        const auto output = home.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(appLimit));
        const auto status = home.process->waitForStatus(appLimit);
        ASSERT_TRUE(status) << "the application did not end\n" << output.value_or("");
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << output.value_or("");
        EXPECT_EQ(WEXITSTATUS(*status), 0) << output.value_or("");
        EXPECT_NE(output.value_or("").find("[App] Ending on signal 15 during the start"), std::string::npos)
            << output.value_or("");
        EXPECT_FALSE(sanitizerReported(output.value_or(""))) << output.value_or("");
    }
}

} // namespace
