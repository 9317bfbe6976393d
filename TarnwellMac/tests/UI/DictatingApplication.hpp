#pragma once

// The real application dictating on a private desktop, for the end-to-end tests of what it pastes:
// its sound server and loopback service, the other programs' selections and the GTK text window.
// No Qt here: this speaks X11 and runs the application binary.

#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"
#include "TestSupport/Desktop/ScriptedDictation.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"

#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <csignal>
#include <fstream>

namespace dictation_test {

using namespace std::chrono_literals;
using desktop_test::AppWindow;
using desktop_test::ChildProcess;
using desktop_test::Clock;
using desktop_test::RunningApplication;
using desktop_test::Screen;
using desktop_test::speechClip;

// What the loopback clean-up answers, and so what is pasted.
inline constexpr std::string_view dictated = "Hello from the loopback.";
// What the application says when its paste waits for the user to let go of the hotkey's keys.
inline constexpr std::string_view pasteWaitsForKeys = "Waiting for the hotkey's keys to be let go";
// What the user copied in another program before a dictation.
inline const std::string usersWords = "the user's own words";

// Why this machine cannot run these tests; none when it can.
inline std::optional<std::string> missingTools()
{
    for (const char* tool : {"/usr/bin/python3", "paplay", "xclip", "xterm"}) {
        if (!desktop_test::findExecutable(tool)) {
            return std::string(tool) + " is not installed (scripts/setup installs it)";
        }
    }
    if (!std::filesystem::exists(speechClip)) {
        return std::string("no speech clip: pocketsphinx-testdata is not installed (scripts/setup installs it)");
    }
    return std::nullopt;
}

// A selection ("clipboard" or "primary") as another X client reads it; none when it is empty or
// nobody answers.
inline std::optional<std::string> selectionText(const desktop_test::DesktopSession& desktop, const std::string& selection)
{
    ChildProcess out({*desktop_test::findExecutable("xclip"), "-selection", selection, "-o"}, desktop.environment());
    return out.readAll(5000ms);
}

// Waits until the selection holds `text`, at most `limit`.
inline bool selectionComesBack(const desktop_test::DesktopSession& desktop, const std::string& selection,
                        const std::string& text, std::chrono::milliseconds limit = 15s)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (selectionText(desktop, selection) == text) {
            return true;
        }
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(100));
    }
    return false;
}

// Another program's selection holding `text`, served until someone takes the selection over.
class OtherProgramsSelection {
public:
    OtherProgramsSelection(const desktop_test::DesktopSession& desktop, const std::string& selection,
                           const std::string& text)
    {
        std::ofstream(file_.path() / "text", std::ios::binary) << text;
        owner_ = std::make_unique<ChildProcess>(std::vector<std::string>{*desktop_test::findExecutable("xclip"),
                                                                         "-quiet", "-selection", selection, "-i",
                                                                         (file_.path() / "text").string()},
                                                desktop.environment());
    }

private:
    platform::TemporaryDirectory file_;
    std::unique_ptr<ChildProcess> owner_;
};

// The application over a private sound server whose microphone hears the speech clip, its service
// on loopback transcribing and cleaning up to `dictated`.
class DictatingApplication {
public:
    // `extra`: more environment entries for the application.
    DictatingApplication(const desktop_test::DesktopSession& desktop,
                         const platform::testing::PulseAudioTestServer& sound,
                         const std::vector<std::string>& extra = {})
        : screen(desktop.display()),
          app(desktop, sound.serverString(), routes, extra),
          soundServer_(sound.serverString())
    {
    }

    // The main window and the first start's model offer are up (the offer shows that the start-up
    // is through).
    bool started()
    {
        main = screen.waitFor([](const AppWindow& w) { return desktop_test::titled(w, "History"); });
        return main && screen.waitFor([](const AppWindow& w) { return w.width == 300; });
    }

    // Whether the application heard, within `limit`, that the field of `window` gained the focus:
    // a press the application handles before that reads no selection there. A window just started
    // can lose its first focus announcement on a loaded machine, so each `unheard` that passes
    // without it the field is focused again, as a user clicking back into it would.
    bool heardFocusOf(const ChildProcess& window, std::chrono::milliseconds limit = 60s)
    {
        constexpr auto unheard = 10s;
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (focusHeardBefore(window, std::min(deadline, Clock::now() + unheard))) {
                return true;
            }
            ::kill(window.pid(), SIGUSR1);
        }
        return false;
    }

    // How the hotkey's keys are let go once the clip has played.
    enum class LetGo {
        together,
        // The first key alone; the others once the application says its paste waits for them, as
        // for a user still holding one when the text is ready.
        restOnceThePasteWaits,
    };

    // Holds the hotkey while the clip plays into the microphone, then lets go of its keys in
    // `releaseOrder`, as `letGo` says. A press while the panel still shows the last dictation's
    // result or message is ignored, as a user's is, so the press waits for that panel to close
    // first.
    ::testing::AssertionResult dictate(const std::vector<const char*>& releaseOrder = {"period", "Super_L"},
                                       LetGo letGo = LetGo::together)
    {
        if (panel_ && !screen.waitForNone([&](const AppWindow& w) { return w.id == panel_->id; }, 60s)) {
            return ::testing::AssertionFailure() << "the last dictation's panel did not close";
        }
        screen.key("Super_L", true);
        screen.key("period", true);
        // Shown again, the panel is first sized for what it showed last and may open off its place.
        const auto opened = screen.waitFor(
            [&](const AppWindow& w) { return panel_ ? w.id == panel_->id : desktop_test::isListeningPanel(w); }, 60s);
        ChildProcess player({*desktop_test::findExecutable("paplay"), "--server=" + soundServer_, "-d", "vsink",
                             std::string(speechClip)},
                            {});
        const bool played = player.readAll(60s).has_value();
        bool waitedFor = true;
        for (std::size_t i = 0; i < releaseOrder.size(); ++i) {
            if (i == 1 && letGo == LetGo::restOnceThePasteWaits) {
                waitedFor = app.waitForOutput(std::string(pasteWaitsForKeys), 60s).has_value();
            }
            screen.key(releaseOrder[i], false);
        }
        if (!opened) {
            return ::testing::AssertionFailure() << "no listening panel";
        }
        panel_ = opened;
        if (!played) {
            return ::testing::AssertionFailure() << "the clip did not play";
        }
        return waitedFor ? ::testing::AssertionSuccess()
                         : ::testing::AssertionFailure() << "the paste never waited for the keys still held";
    }

    Screen screen;
    RunningApplication app;
    std::optional<AppWindow> main;

private:
    static void routes(platform::HttpTestServer& service)
    {
        desktop_test::transcriptionAnswers(service, "hello from the loopback");
        desktop_test::cleanupAnswers(service, std::string(dictated));
    }

    // Whether the focus gain of `window`'s field is heard before `until`.
    bool focusHeardBefore(const ChildProcess& window, Clock::time_point until)
    {
        const std::string heard = "[Accessibility] Focus gained in process " + std::to_string(window.pid());
        while (const auto line = app.waitForOutput(
                   heard, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
            if (line->ends_with(heard)) {
                return true;
            }
        }
        return false;
    }

    std::string soundServer_;
    std::optional<AppWindow> panel_; // the last press opened
};

inline platform::testing::PulseAudioTestServer microphoneServer()
{
    return platform::testing::PulseAudioTestServer(desktop_test::microphoneModules);
}

// The desktop most tests dictate on, and one without a window manager.
inline constexpr desktop_test::DesktopSession::Options withWindowManager{.windowManager = true, .sessionBus = true};
inline constexpr desktop_test::DesktopSession::Options withoutWindowManager{.windowManager = false, .sessionBus = true};

// The frame of every test: skips where the machine lacks a piece, else a started application on a
// desktop with a window manager (given the environment entries that follow, if any).
#define START_DICTATING_APPLICATION(desktop, sound, application, ...)                                                  \
    START_DICTATING_APPLICATION_ON(withWindowManager, desktop, sound, application __VA_OPT__(, ) __VA_ARGS__)

// The frame of a test that starts the application itself: skips where the machine lacks a piece,
// else the test microphone `sound` and a desktop of the given options.
#define START_DICTATION_DESKTOP(desktopOptions, desktop, sound)                                                        \
    if (const auto why = missingTools()) {                                                                             \
        GTEST_SKIP() << *why;                                                                                          \
    }                                                                                                                  \
    auto sound = microphoneServer();                                                                                   \
    if (const auto why = desktop_test::useTestMicrophone(sound)) {                                                     \
        GTEST_SKIP() << *why;                                                                                          \
    }                                                                                                                  \
    TARNWELL_START_DESKTOP(desktop, desktopOptions)

// As START_DICTATING_APPLICATION, on a desktop of the given options.
#define START_DICTATING_APPLICATION_ON(desktopOptions, desktop, sound, application, ...)                               \
    START_DICTATION_DESKTOP(desktopOptions, desktop, sound);                                                           \
    DictatingApplication application(*desktop, sound __VA_OPT__(, ) __VA_ARGS__);                                      \
    ASSERT_TRUE(application.screen.isOpen());                                                                          \
    ASSERT_TRUE(application.started()) << "the application did not start"

// As START_DICTATING_APPLICATION, with the user's own words copied in another program, then
// `field`, a GTK text field of the options given, focused: what a dictation pastes into, and the
// clipboard it gives back after.
#define START_DICTATING_INTO_A_FIELD(desktop, sound, application, field, fieldOptions, ...)                            \
    START_DICTATING_APPLICATION(desktop, sound, application __VA_OPT__(, ) __VA_ARGS__);                               \
    OtherProgramsSelection field##UsersClipboard(*desktop, "clipboard", usersWords);                                   \
    ASSERT_TRUE(selectionComesBack(*desktop, "clipboard", usersWords));                                                \
    const auto field = textWindow(*desktop, fieldOptions);                                                             \
    ASSERT_TRUE(field) << "the text window never got the focus"

// Names `window` the window manager's active window by hand, as a manager that has not yet caught up
// with a focus that moved away from it still does.
inline void nameActive(const desktop_test::DesktopSession& desktop, const AppWindow& window)
{
    platform::X11Connection connection(desktop.display());
    const long id = static_cast<long>(window.id);
    XChangeProperty(connection.display(), connection.root(), connection.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(connection.display(), False);
}

// A GTK text field, focused.
inline std::unique_ptr<ChildProcess> textWindow(const desktop_test::DesktopSession& desktop,
                                         std::vector<std::string> options = {})
{
    std::vector<std::string> argv{"/usr/bin/python3", desktop_test::helperPath("text_window.py")};
    argv.insert(argv.end(), options.begin(), options.end());
    auto window = std::make_unique<ChildProcess>(argv, desktop.environment());
    return window->waitForLine("ready", 30s) ? std::move(window) : nullptr;
}

// A voice edit's request names the text to edit under this heading; a clean-up's does not.
inline constexpr std::string_view editHeading = "### TEXT TO EDIT:";
// What the loopback clean-up makes of the spoken words, which are a voice edit's instruction.
inline constexpr std::string_view instruction = "Make this formal.";
// The line of the text window that a voice edit's tests select part of.
inline constexpr std::string_view request = "hey can you send me the file tomorrow";

// The clean-up providers answer an edit request with `edit` and any other request with the
// instruction.
inline void editAnswers(platform::HttpTestServer& service, const platform::HttpTestServer::Response& edit)
{
    for (const char* provider : desktop_test::cleanupProviders) {
        service.route("POST", provider, [edit](const platform::HttpTestServer::RecordedRequest& received) {
            return received.body.find(editHeading) != std::string::npos
                       ? edit
                       : desktop_test::cleanupReply(std::string(instruction));
        });
    }
}

} // namespace dictation_test
