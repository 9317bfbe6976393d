// The application as a person starts it, on a private X display: its main window, its tray menu
// and, with no tray host, its menu in the window. No Qt here: this file speaks X11.
#include "TestSupport/HttpTestServer.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/PulseAudioTestServer.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/TestFiles.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace std::chrono_literals;
using desktop_test::ChildProcess;
using desktop_test::Clock;

// An ASan build of the whole application takes a while to start on a busy machine.
constexpr auto appStartLimit = 60s;

struct Window {
    ::Window id;
    std::string title;
    int x, y, width, height;
    bool overrideRedirect;
};

// A connection of the test's own to the display, to look at and click the application's windows.
class Screen {
public:
    explicit Screen(const std::string& display) : display_(XOpenDisplay(display.c_str()))
    {
        // Windows come and go while they are looked at: an error about one that just went is no
        // reason to end the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen()
    {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    // Every viewable window, at any depth, whose WM_CLASS names the application.
    std::vector<Window> applicationWindows()
    {
        std::vector<Window> found;
        collect(DefaultRootWindow(display_), found);
        return found;
    }

    // The first application window for which `accept` holds, waiting for the display to change
    // until `limit` passes.
    std::optional<Window>
    waitFor(const std::function<bool(const Window&)>& accept,
            std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit))
    {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask | PropertyChangeMask);
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            for (const Window& window : applicationWindows()) {
                if (accept(window)) {
                    return window;
                }
            }
            // Titles change without a structure event: look again at least every 100 ms.
            pollfd descriptor{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
            poll(&descriptor, 1, 100);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
            }
        }
        return std::nullopt;
    }

    // Whether no application window for which `accept` holds is left, waiting up to `limit`.
    bool waitForNone(const std::function<bool(const Window&)>& accept, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const auto windows = applicationWindows();
            if (std::none_of(windows.begin(), windows.end(), accept)) {
                return true;
            }
            pollfd none{.fd = -1, .events = 0, .revents = 0};
            poll(&none, 0, 50);
        }
        return false;
    }

    // Asks `window` to close, as its title bar's close button does.
    void close(const Window& window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window.id;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window.id, False, NoEventMask, &event);
        XFlush(display_);
    }

    // Presses Escape, which closes an open menu.
    void escape()
    {
        key("Escape", true);
        key("Escape", false);
    }

    // Whether `window` is a dialog kept above `owner` (as a window-modal sheet is).
    bool transientFor(const Window& window, const Window& owner)
    {
        ::Window target = None;
        return XGetTransientForHint(display_, window.id, &target) != 0 && isAncestorOrSelf(target, owner.id);
    }

    bool selectionOwned(const char* selection)
    {
        return XGetSelectionOwner(display_, XInternAtom(display_, selection, False)) != None;
    }

    // Presses (or releases) the key of an X key name ("Super_L", "period").
    void key(const char* name, bool down)
    {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(name)), down ? True : False,
                          CurrentTime);
        XSync(display_, False);
    }

    void click(const Window& window, unsigned button)
    {
        XTestFakeMotionEvent(display_, -1, window.x + window.width / 2, window.y + window.height / 2, CurrentTime);
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XFlush(display_);
    }

private:
    // The window manager reparents the main window into its frame: the hint may name either.
    bool isAncestorOrSelf(::Window candidate, ::Window window)
    {
        while (window != None) {
            if (window == candidate) {
                return true;
            }
            ::Window root = None;
            ::Window parent = None;
            ::Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) {
                return false;
            }
            if (children != nullptr) {
                XFree(children);
            }
            window = parent == root ? None : parent;
        }
        return false;
    }

    void collect(::Window window, std::vector<Window>& found)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable &&
            isApplication(window)) {
            int x = 0;
            int y = 0;
            ::Window child = None;
            XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
            found.push_back(
                {window, title(window), x, y, attributes.width, attributes.height, attributes.override_redirect != 0});
        }
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) {
            return;
        }
        for (unsigned i = 0; i < count; ++i) {
            collect(children[i], found);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }

    bool isApplication(::Window window)
    {
        XClassHint hint{};
        if (XGetClassHint(display_, window, &hint) == 0) {
            return false;
        }
        const bool ours = (hint.res_name != nullptr && std::string(hint.res_name) == "tarnwell");
        XFree(hint.res_name);
        XFree(hint.res_class);
        return ours;
    }

    std::string title(::Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &items, &remaining, &data);
        std::string text = data != nullptr ? std::string(reinterpret_cast<char*>(data), items) : "";
        if (data != nullptr) {
            XFree(data);
        }
        return text;
    }

    Display* display_;
};

// The application over a temporary data root, its service on a loopback server, no sound server.
struct RunningApplication {
    platform::TemporaryDirectory root;
    platform::HttpTestServer service;
    std::unique_ptr<ChildProcess> process;

    // `soundServer`: the sound server's address, none for a machine without one. `extra`: more
    // environment entries, over the others.
    explicit RunningApplication(const desktop_test::DesktopSession& desktop,
                                const std::optional<std::string>& soundServer = std::nullopt,
                                const std::function<void(platform::HttpTestServer&)>& routes = {},
                                const std::vector<std::string>& extra = {})
    {
        if (routes) {
            routes(service);
        }
        std::vector<std::string> environment = desktop.environment();
        const std::vector<std::string> own{
            "TARNWELL_DATA_ROOT=" + (root.path() / "data").string(),
            "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
            "HOME=" + root.path().string(),
            "TARNWELL_SERVICE_URL=" + service.baseURL(),
            "PULSE_SERVER=" + soundServer.value_or("unix:" + (root.path() / "no-sound-server").string()),
            "QT_QPA_PLATFORM=xcb",
        };
        environment.insert(environment.end(), own.begin(), own.end());
        // getenv finds the first entry of a name: the extras go first.
        environment.insert(environment.begin(), extra.begin(), extra.end());
        process = std::make_unique<ChildProcess>(std::vector<std::string>{TARNWELL_APP}, environment);
    }

    // The first line of the application's own standard error (where its system-log lines go)
    // that contains `text`; none when it does not come within `limit`.
    std::optional<std::string> waitForOutput(const std::string& text, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto line = process->readLine(left);
            if (!line) {
                return std::nullopt;
            }
            if (line->find(text) != std::string::npos) {
                return line;
            }
        }
        return std::nullopt;
    }

    // Whether the service has heard from the application within `limit`.
    bool serviceReached(std::chrono::milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (service.requests().empty() && Clock::now() < deadline) {
            pollfd none{.fd = -1, .events = 0, .revents = 0};
            poll(&none, 0, 50);
        }
        return !service.requests().empty();
    }

    std::string log() const
    {
        return testsupport::readFile(root.path() / "data" / "Kestrane" / "logs" / "kestrane.log");
    }
};

bool titled(const Window& window, const std::string& title)
{
    return window.title == title && !window.overrideRedirect;
}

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
    const auto main = screen.waitFor([](const Window& w) { return titled(w, "History"); });
    ASSERT_TRUE(main) << "the main window never showed its content";
    EXPECT_TRUE(app.serviceReached(30s)) << "the start-up talks to the loopback service";

    // The tray icon: a small window of ours inside the tray host. Either button opens the menu.
    const auto icon = screen.waitFor([](const Window& w) { return w.width <= 64 && w.height <= 64; });
    ASSERT_TRUE(icon) << "no tray icon";
    const auto isMenu = [](const Window& w) { return w.overrideRedirect && w.height > 100; };
    for (const unsigned button : {1u, 3u}) {
        SCOPED_TRACE(button == 1 ? "left click" : "right click");
        screen.click(*icon, button);
        ASSERT_TRUE(screen.waitFor(isMenu, 15s)) << "clicking the tray icon showed no menu";
        screen.escape();
        ASSERT_TRUE(screen.waitForNone(isMenu, 15s)) << "Escape left the menu open";
    }
}

// A second start in the same session runs no second copy over the same data: it brings the first
// one's main window back (closed here, as a user without a tray would) and exits.
TEST(DesktopApplicationTest, ASecondStartBringsTheRunningWindowForwardAndExits)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication first(*desktop);
    const auto isMain = [](const Window& w) { return titled(w, "History"); };
    const auto main = screen.waitFor(isMain);
    ASSERT_TRUE(main) << "no main window";
    // Without a sound server the permissions sheet comes up; it holds the window until closed.
    const auto isSheet = [&](const Window& w) { return screen.transientFor(w, *main); };
    const auto sheet = screen.waitFor(isSheet, 15s);
    ASSERT_TRUE(sheet) << "no permissions sheet";
    screen.close(*sheet);
    ASSERT_TRUE(screen.waitForNone(isSheet, 15s)) << "the sheet did not close";
    screen.close(*main);
    ASSERT_TRUE(screen.waitForNone(isMain, 15s)) << "the main window did not close";

    RunningApplication second(*desktop);
    const auto output = second.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit));
    ASSERT_TRUE(output) << "the second start did not exit";
    EXPECT_NE(output->find("tarnwell: already running in this session; brought its window forward"),
              std::string::npos)
        << *output;
    EXPECT_TRUE(screen.waitFor(isMain, 15s)) << "the first copy's window did not come back";
}

// Where no session bus answers, a lock in the runtime folder keeps the second copy out.
TEST(DesktopApplicationTest, WithoutASessionBusALockKeepsASecondCopyOut)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = false});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    platform::TemporaryDirectory nowhere;
    const std::vector<std::string> noBus{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (nowhere.path() / "bus").string()};
    RunningApplication first(*desktop, std::nullopt, {}, noBus);
    ASSERT_TRUE(screen.waitFor([](const Window& w) { return titled(w, "History"); })) << "no main window";

    RunningApplication second(*desktop, std::nullopt, {}, noBus);
    const auto output = second.process->readAll(std::chrono::duration_cast<std::chrono::milliseconds>(appStartLimit));
    ASSERT_TRUE(output) << "the second start did not exit";
    EXPECT_NE(output->find("tarnwell: already running in this session ("), std::string::npos) << *output;
    const auto windows = screen.applicationWindows();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const Window& w) { return titled(w, "History"); }), 1);
}

TEST(DesktopApplicationTest, WithoutATrayTheMenuLivesInTheWindowAndTheLogSaysWhy)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop);
    ASSERT_TRUE(screen.waitFor([](const Window& w) { return titled(w, "History"); })) << "no main window";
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
    const auto main = screen.waitFor([](const Window& w) { return titled(w, "History"); });
    ASSERT_TRUE(main) << "no main window";
    EXPECT_TRUE(screen.waitFor([&](const Window& w) { return screen.transientFor(w, *main); }, 15s))
        << "no permissions sheet";
}

TEST(DesktopApplicationTest, TheHotkeyShowsTheDictationPanelAboveTheBottomOfTheScreen)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop);
    ASSERT_TRUE(screen.waitFor([](const Window& w) { return titled(w, "History"); })) << "no main window";

    // A first start offers the speech-model download in its own panel; the dictation panel is new.
    ASSERT_TRUE(screen.waitFor([](const Window& w) { return w.width == 300; }, 15s)) << "no download offer";
    std::vector<::Window> before;
    for (const Window& w : screen.applicationWindows()) {
        before.push_back(w.id);
    }
    const auto isNew = [&](const Window& w) { return std::find(before.begin(), before.end(), w.id) == before.end(); };

    // Super+period held: the push starts (with no sound server it ends in the panel's error).
    screen.key("Super_L", true);
    screen.key("period", true);
    const auto panel = screen.waitFor([&](const Window& w) { return w.width == 300 && isNew(w); }, 15s);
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
    const auto main = screen.waitFor([](const Window& w) { return titled(w, "History"); });
    ASSERT_TRUE(main) << "no main window";
    ASSERT_TRUE(screen.waitFor([](const Window& w) { return w.width == 300; }, 15s)) << "no download offer";
    // The sound server lets the application capture: the content raised no permissions sheet.
    const auto windows = screen.applicationWindows();
    EXPECT_TRUE(
        std::none_of(windows.begin(), windows.end(), [&](const Window& w) { return screen.transientFor(w, *main); }));

    ChildProcess target({*python, desktop_test::helperPath("text_window.py")}, desktop->environment());
    ASSERT_TRUE(target.waitForLine("ready", 30s)) << "the text window never got the focus";

    screen.key("Super_L", true);
    screen.key("period", true);
    ASSERT_TRUE(screen.waitFor([](const Window& w) { return w.width == 300 && w.y + w.height == 700; }, 15s))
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
