#pragma once

// A private X desktop for tests: Xvfb on a display number it picks itself, optionally a window
// manager and a session bus, each started here and stopped by process id. Header-only so that
// every test executable that needs a display can include it.

#include "TestSupport/EnvironmentWith.hpp"
#include "TestSupport/ScopedEnvironment.hpp"
#include "TestSupport/SourceFolder.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace desktop_test {

using Clock = std::chrono::steady_clock;

// How long any one service may take to come up.
inline constexpr auto startLimit = std::chrono::seconds(15);

inline bool executableExists(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// The pause between two looks at another process's state: what it changes (a window, a file, a
// selection) sends us nothing we could wait on.
inline void pauseBetweenLooks(std::chrono::milliseconds pause)
{
    pollfd none{.fd = -1, .events = 0, .revents = 0};
    poll(&none, 0, static_cast<int>(pause.count()));
}

// Waits up to `limit` for an event on `display`, then drops what arrived: the caller looks again.
inline void awaitDisplayEvents(Display* display, std::chrono::milliseconds limit)
{
    pollfd descriptor{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
    poll(&descriptor, 1, static_cast<int>(limit.count()));
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

inline std::optional<std::string> findExecutable(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return executableExists(name) ? std::optional(name) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = folders.find(':', start);
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (executableExists(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// A child process with its standard output and error (and optionally one more descriptor, numbered 3)
// piped back. Destroying it sends SIGTERM, waits a bounded time, then SIGKILL.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 bool withDescriptor3 = false)
    {
        int out[2];
        int extra[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || (withDescriptor3 && pipe2(extra, O_CLOEXEC) != 0)) {
            throw std::runtime_error("pipe failed");
        }
        const std::vector<std::string> env = testsupport::environmentWith(environment);
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : env) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec. The child dies with this test process, even
            // when a time-out kills it, and gets a group of its own for the helpers it starts. It
            // takes the end signals as a session starts a program, whatever this test program
            // inherited ignored (`nohup`, a shell's background job).
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);
            for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
                std::signal(number, SIG_DFL);
            }
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            if (withDescriptor3) {
                dup2(extra[1], 3);
            }
            execve(argv.front().c_str(), args.data(), envp.data());
            _exit(127);
        }
        const int failed = pid_ < 0 ? errno : 0;
        close(out[1]);
        output_ = out[0];
        if (withDescriptor3) {
            close(extra[1]);
            descriptor3_ = extra[0];
        }
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv.front());
        }
    }

    ~ChildProcess()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            if (!waitForStatus(std::chrono::seconds(5))) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        close(output_);
        if (descriptor3_ >= 0) {
            close(descriptor3_);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Sends `number` to the child alone, as `kill` does.
    void signal(int number) const { kill(pid_, number); }
    // The child's wait status (see waitpid) once it has ended, within `limit`; none when it runs on.
    std::optional<int> waitForStatus(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            pauseBetweenLooks(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // The next line of standard output, or none when none comes within `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit)
    {
        return readLineFrom(output_, outBuffer_, limit);
    }
    // The first line that starts with `prefix`, skipping others; none when it does not come in time.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto line = readLine(left);
            if (!line) {
                return std::nullopt;
            }
            if (line->rfind(prefix, 0) == 0) {
                return line;
            }
        }
        return std::nullopt;
    }
    // Everything the child writes until it closes its output; none when that takes longer than `limit`.
    std::optional<std::string> readAll(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        std::string all = std::exchange(outBuffer_, {});
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd descriptor{.fd = output_, .events = POLLIN, .revents = 0};
            if (poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            std::array<char, 65536> chunk;
            const ssize_t got = read(output_, chunk.data(), chunk.size());
            if (got <= 0) {
                return all;
            }
            all.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }
    // What the child has written and no read has taken yet, without waiting for more; the next
    // reads still get it.
    std::string unread()
    {
        pollfd descriptor{.fd = output_, .events = POLLIN, .revents = 0};
        while (poll(&descriptor, 1, 0) > 0) {
            std::array<char, 65536> chunk;
            const ssize_t got = read(output_, chunk.data(), chunk.size());
            if (got <= 0) {
                break;
            }
            outBuffer_.append(chunk.data(), static_cast<std::size_t>(got));
        }
        return outBuffer_;
    }
    std::optional<std::string> readLineFromDescriptor3(std::chrono::milliseconds limit)
    {
        return readLineFrom(descriptor3_, extraBuffer_, limit);
    }

private:
    static std::optional<std::string> readLineFrom(int fd, std::string& buffer, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (true) {
            const auto newline = buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd descriptor{.fd = fd, .events = POLLIN, .revents = 0};
            if (poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            std::array<char, 4096> chunk;
            const ssize_t got = read(fd, chunk.data(), chunk.size());
            if (got <= 0) {
                return std::nullopt; // closed
            }
            buffer.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int descriptor3_ = -1;
    std::string outBuffer_;
    std::string extraBuffer_;
};

// Xvfb, optionally openbox and a session bus with the accessibility bus behind it.
class DesktopSession {
public:
    struct Options {
        bool windowManager = false;
        bool sessionBus = false;
        // Off: a server that cannot name the client of a window, as some X servers are.
        bool resourceExtension = true;
    };

    // The session, or none with the reason in `whyNot` when this machine cannot run it.
    static std::unique_ptr<DesktopSession> start(Options options, std::string& whyNot)
    {
        const auto xvfb = findExecutable("Xvfb");
        if (!xvfb) {
            whyNot = "Xvfb is not installed (scripts/setup installs xvfb)";
            return nullptr;
        }
        auto session = std::unique_ptr<DesktopSession>(new DesktopSession());
        session->runtime_ = std::filesystem::temp_directory_path() / ("tarnwell-desktop-" + std::to_string(getpid()));
        std::filesystem::create_directories(session->runtime_);
        std::filesystem::permissions(session->runtime_, std::filesystem::perms::owner_all);
        session->environment_ = {"XDG_RUNTIME_DIR=" + session->runtime_.string()};

        // -noreset: by default the server resets when its last client leaves, and a test that
        // connects again at that moment (between two cases) has its connection reset under load.
        std::vector<std::string> server{*xvfb,         "-displayfd", "3",   "-screen", "0",
                                        "1280x800x24", "-nolisten",  "tcp", "-noreset"};
        if (!options.resourceExtension) {
            server.insert(server.end(), {"-extension", "X-Resource"});
        }
        session->xvfb_ = std::make_unique<ChildProcess>(server, session->environment_, true);
        const auto number =
            session->xvfb_->readLineFromDescriptor3(std::chrono::duration_cast<std::chrono::milliseconds>(startLimit));
        if (!number) {
            whyNot = "Xvfb did not start";
            return nullptr;
        }
        session->display_ = ":" + *number;
        session->environment_.push_back("DISPLAY=" + session->display_);
        session->variables_.set("DISPLAY", session->display_);
        session->variables_.set("XDG_RUNTIME_DIR", session->runtime_.string());

        if (options.sessionBus && !session->startBus(whyNot)) {
            return nullptr;
        }
        if (options.windowManager && !session->startWindowManager(whyNot)) {
            return nullptr;
        }
        return session;
    }

    ~DesktopSession()
    {
        windowManager_.reset();
        bus_.reset();
        xvfb_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }

    const std::string& display() const { return display_; }
    // Ends the X server under its clients, as a logout that ends the display first or a crash does.
    void endDisplay() { xvfb_.reset(); }
    // Sends `number` to the X server: SIGSTOP freezes it as a hung server is, SIGCONT thaws it.
    void signalDisplay(int number) const { xvfb_->signal(number); }
    // DISPLAY, XDG_RUNTIME_DIR and, with a bus, DBUS_SESSION_BUS_ADDRESS: for child processes.
    const std::vector<std::string>& environment() const { return environment_; }

private:
    DesktopSession() = default;

    bool startBus(std::string& whyNot)
    {
        const auto daemon = findExecutable("dbus-daemon");
        if (!daemon) {
            whyNot = "dbus-daemon is not installed (scripts/setup installs dbus)";
            return false;
        }
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{*daemon, "--session", "--nofork", "--nosyslog", "--print-address=3"}, environment_,
            true);
        const auto address =
            bus_->readLineFromDescriptor3(std::chrono::duration_cast<std::chrono::milliseconds>(startLimit));
        if (!address) {
            whyNot = "the session bus did not start";
            return false;
        }
        environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);
        variables_.set("DBUS_SESSION_BUS_ADDRESS", *address);
        return true;
    }

    bool startWindowManager(std::string& whyNot)
    {
        const auto openbox = findExecutable("openbox");
        if (!openbox) {
            whyNot = "openbox is not installed (scripts/setup installs it)";
            return false;
        }
        Display* display = XOpenDisplay(display_.c_str());
        if (display == nullptr) {
            whyNot = "cannot open the test display";
            return false;
        }
        const Window root = DefaultRootWindow(display);
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        XSelectInput(display, root, PropertyChangeMask);
        XSync(display, False);
        windowManager_ =
            std::make_unique<ChildProcess>(std::vector<std::string>{*openbox, "--sm-disable"}, environment_);
        const bool ready = waitForProperty(display, root, check);
        XCloseDisplay(display);
        if (!ready) {
            whyNot = "openbox did not take over the display";
        }
        return ready;
    }

    // Waits, on the connection's events, until `property` is set on `window`.
    static bool waitForProperty(Display* display, Window window, Atom property)
    {
        const auto deadline = Clock::now() + startLimit;
        while (Clock::now() < deadline) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &items,
                               &remaining, &data);
            if (data != nullptr) {
                XFree(data);
            }
            if (type != None) {
                return true;
            }
            awaitDisplayEvents(display, std::chrono::milliseconds(100));
        }
        return false;
    }

    // This process's own DISPLAY, XDG_RUNTIME_DIR and bus address point here until the session ends.
    testsupport::ScopedEnvironment variables_;
    std::filesystem::path runtime_;
    std::string display_;
    std::vector<std::string> environment_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> windowManager_;
};

// How long a helper program may take to start, and to answer once it runs.
inline constexpr auto helperLimit = std::chrono::seconds(20);

// The folder of the test helper programs.
inline std::string helperPath(const std::string& name)
{
    return (testsupport::sourceFolder() / "TestSupport/Desktop" / name).string();
}

} // namespace desktop_test

// Starts a desktop session into `variable`, or skips the test with the reason.
#define TARNWELL_START_DESKTOP(variable, ...)                                                                          \
    std::string variable##WhyNot;                                                                                      \
    auto variable = desktop_test::DesktopSession::start(__VA_ARGS__, variable##WhyNot);                                \
    if (!variable) {                                                                                                   \
        GTEST_SKIP() << "no test desktop: " << variable##WhyNot;                                                       \
    }
