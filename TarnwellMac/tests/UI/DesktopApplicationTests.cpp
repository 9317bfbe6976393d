// The application as a person starts it, on a private X display: its main window, its tray menu
// and, with no tray host, its menu in the window. No Qt here: this file speaks X11.
#include "Platform/Net/HttpTestServer.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/tests/Desktop/DesktopSession.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fstream>
#include <functional>
#include <sstream>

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
    explicit Screen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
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
    std::optional<Window> waitFor(const std::function<bool(const Window&)>& accept,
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

    bool selectionOwned(const char* selection)
    {
        return XGetSelectionOwner(display_, XInternAtom(display_, selection, False)) != None;
    }

    void click(const Window& window, unsigned button)
    {
        XTestFakeMotionEvent(display_, -1, window.x + window.width / 2, window.y + window.height / 2, CurrentTime);
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XFlush(display_);
    }

private:
    void collect(::Window window, std::vector<Window>& found)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable &&
            isApplication(window)) {
            int x = 0;
            int y = 0;
            ::Window child = None;
            XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
            found.push_back({window, title(window), x, y, attributes.width, attributes.height,
                             attributes.override_redirect != 0});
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

    explicit RunningApplication(const desktop_test::DesktopSession& desktop)
    {
        std::vector<std::string> environment = desktop.environment();
        const std::vector<std::string> own{
            "TARNWELL_DATA_ROOT=" + (root.path() / "data").string(),
            "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
            "HOME=" + root.path().string(),
            "TARNWELL_SERVICE_URL=" + service.baseURL(),
            "PULSE_SERVER=unix:" + (root.path() / "no-sound-server").string(),
            "QT_QPA_PLATFORM=xcb",
        };
        environment.insert(environment.end(), own.begin(), own.end());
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
        std::ifstream file(root.path() / "data" / "Kestrane" / "logs" / "kestrane.log");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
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
    ChildProcess tray({*trayer, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                       "--height", "24"},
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

    // The tray icon: a small window of ours inside the tray host.
    const auto icon = screen.waitFor([](const Window& w) { return w.width <= 64 && w.height <= 64; });
    ASSERT_TRUE(icon) << "no tray icon";
    screen.click(*icon, 3);
    const auto menu = screen.waitFor([](const Window& w) { return w.overrideRedirect && w.height > 100; }, 15s);
    ASSERT_TRUE(menu) << "right-clicking the tray icon showed no menu";

}

TEST(DesktopApplicationTest, WithoutATrayTheMenuLivesInTheWindowAndTheLogSaysWhy)
{
    TARNWELL_START_DESKTOP(desktop, {.windowManager = true, .sessionBus = true});
    Screen screen(desktop->display());
    ASSERT_TRUE(screen.isOpen());
    RunningApplication app(*desktop);
    ASSERT_TRUE(screen.waitFor([](const Window& w) { return titled(w, "History"); })) << "no main window";
    EXPECT_TRUE(app.waitForOutput("[App] No system tray on this desktop; the Tarnwell menu is in the main window", 10s));
}

} // namespace
