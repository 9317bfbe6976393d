// The application as a person starts it, on a private X display: its main window, its tray menu
// and, with no tray host, its menu in the window. No Qt here: this file speaks X11.
#include "TestSupport/PulseAudioTestServer.hpp"
#include "TestSupport/Desktop/ApplicationScreen.hpp"
#include "TestSupport/Desktop/RunningApplication.hpp"

#include <algorithm>
#include <functional>

namespace {

using namespace std::chrono_literals;
using desktop_test::AppWindow;
using desktop_test::ChildProcess;
using desktop_test::Clock;
using desktop_test::RunningApplication;
using desktop_test::Screen;
using desktop_test::titled;

TEST(DesktopApplicationTest, StartsAgainstTheLoopbackServiceShowsTheHistoryAndItsTrayMenu)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    const auto trayer = desktop_test::findExecutable("trayer");
    if (!trayer) {
        GTEST_SKIP() << "no tray host: trayer is not installed (scripts/setup installs it)";
    }
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    ChildProcess tray(
        {*trayer, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "24"},
        desktop->environment());
    const auto trayDeadline = Clock::now() + desktop_test::startLimit;
    while (!screen.selectionOwned("_NET_SYSTEM_TRAY_S0") && Clock::now() < trayDeadline) {
        pollfd none{.fd = -1, .events = 0, .revents = 0};
        poll(&none, 0, 50);
    }
    ASSERT_TRUE(screen.selectionOwned("_NET_SYSTEM_TRAY_S0")) << "trayer did not take the tray";

    RunningApplication app(*desktop);
    const auto main = screen.waitFor([](const AppWindow& w) { return titled(w, "History"); });
    ASSERT_TRUE(main) << "the main window never showed its content";
    EXPECT_TRUE(app.serviceReached(30s)) << "the start-up talks to the loopback service";

    // The tray icon: a small window of ours inside the tray host.
    const auto icon = screen.waitFor([](const AppWindow& w) { return w.width <= 64 && w.height <= 64; });
    ASSERT_TRUE(icon) << "no tray icon";
    screen.click(*icon, 3);
    const auto menu = screen.waitFor([](const AppWindow& w) { return w.overrideRedirect && w.height > 100; }, 15s);
    ASSERT_TRUE(menu) << "right-clicking the tray icon showed no menu";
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

// With no sound server the microphone's state cannot be read: the permissions sheet comes up over
// the main window as the content appears.
TEST(DesktopApplicationTest, WithoutASoundServerThePermissionsSheetComesUpOverTheMainWindow)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop);
    const auto main = screen.waitFor([](const AppWindow& w) { return titled(w, "History"); });
    ASSERT_TRUE(main) << "no main window";
    EXPECT_TRUE(screen.waitFor([&](const AppWindow& w) { return screen.transientFor(w, *main); }, 15s))
        << "no permissions sheet";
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
    const auto isNew = [&](const AppWindow& w) {
        return std::find(before.begin(), before.end(), w.id) == before.end();
    };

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
    platform::testing::PulseAudioTestServer sound(
        {"module-null-sink sink_name=vsink rate=16000 channels=1 channel_map=mono",
         "module-remap-source master=vsink.monitor source_name=vmic channels=1 channel_map=mono"});
    if (sound.skipReason()) {
        GTEST_SKIP() << *sound.skipReason();
    }
    ASSERT_EQ(sound.pactl({"set-default-source", "vmic"}), 0);
    const auto python = desktop_test::findExecutable("/usr/bin/python3");
    const auto paplay = desktop_test::findExecutable("paplay");
    const std::string clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
    if (!python || !paplay || !std::filesystem::exists(clip)) {
        GTEST_SKIP() << "needs python3 with GTK, paplay and pocketsphinx-testdata (scripts/setup installs them)";
    }
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop, sound.serverString(), [](platform::HttpTestServer& service) {
        const platform::HttpHeaders json{{"Content-Type", "application/json"}};
        service.route(
            "POST", "/v1/proxy/groq",
            platform::HttpTestServer::Response{.headers = json, .body = R"({"text": "hello from the loopback"})"});
        // Whichever provider the clean-up cascade tries first answers.
        for (const char* provider : {"/v1/proxy/gemini", "/v1/proxy/groq-llm"}) {
            service.route(
                "POST", provider,
                platform::HttpTestServer::Response{
                    .headers = json,
                    .body =
                        R"({"choices": [{"message": {"role": "assistant", "content": "Hello from the loopback."}}]})"});
        }
    });
    const auto main = screen.waitFor([](const AppWindow& w) { return titled(w, "History"); });
    ASSERT_TRUE(main) << "no main window";
    ASSERT_TRUE(screen.waitFor([](const AppWindow& w) { return w.width == 300; }, 15s)) << "no download offer";
    // The sound server lets the application capture: the content raised no permissions sheet.
    const auto windows = screen.applicationWindows();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(),
                             [&](const AppWindow& w) { return screen.transientFor(w, *main); }));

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
