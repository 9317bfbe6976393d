#include "TarnwellMac/Main/DisplayAtStart.hpp"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace tarnwell {

namespace {

QtMessageHandler previousHandler = nullptr;

std::string missingDisplayMessage(const char* display)
{
    return std::string("tarnwell: cannot open the X11 display ") + display + "; start it inside an X11 session\n";
}

// The signals of a crash in Qt's platform plugin, which reads the replies of a connection that
// broke as it was made without looking at them.
constexpr int crashSignals[] = {SIGSEGV, SIGBUS};

// What the crash handler uses, made before it is installed: in a signal handler only system calls
// are safe.
struct CrashCheck {
    // Where the local display's server listens: its abstract socket and its socket file.
    sockaddr_un servers[2]{};
    socklen_t lengths[2]{};
    int serverCount = 0;
    std::string message;
    struct sigaction previous[std::size(crashSignals)]{};
};

CrashCheck crashCheck;

// The display number of a local DISPLAY (":0", ":0.1", "unix:0"); none for another host's.
std::optional<std::string> localDisplayNumber(const std::string& display)
{
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const std::string host = display.substr(0, colon);
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if ((!host.empty() && host != "unix") || number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return number;
}

void addServer(const std::string& path, bool abstract)
{
    auto& server = crashCheck.servers[crashCheck.serverCount];
    server.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(server.sun_path + offset, path.data(), path.size());
    crashCheck.lengths[crashCheck.serverCount] =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    ++crashCheck.serverCount;
}

// Whether the display's server takes a connection; async-signal-safe.
bool serverTakesConnection()
{
    for (int i = 0; i < crashCheck.serverCount; ++i) {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool taken = socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr*>(&crashCheck.servers[i]),
                                                    crashCheck.lengths[i]) == 0;
        if (socket >= 0) {
            ::close(socket);
        }
        if (taken) {
            return true;
        }
    }
    return false;
}

// A crash while the display's server is gone ends the process as a missing display does; any other
// goes on as it would have: the handler before this one meets it once this returns.
void onCrash(int signal)
{
    if (!serverTakesConnection()) {
        [[maybe_unused]] const auto written =
            ::write(STDERR_FILENO, crashCheck.message.data(), crashCheck.message.size());
        ::_exit(DisplayAtStart::missingStatus);
    }
    for (std::size_t i = 0; i < std::size(crashSignals); ++i) {
        if (crashSignals[i] == signal) {
            ::sigaction(signal, &crashCheck.previous[i], nullptr);
        }
    }
}

// Installs onCrash for a local display, whose server can be asked without Xlib.
void watchForCrashes()
{
    const char* display = std::getenv("DISPLAY");
    const auto number = display != nullptr ? localDisplayNumber(display) : std::nullopt;
    if (!number) {
        return;
    }
    const std::string path = "/tmp/.X11-unix/X" + *number;
    addServer(path, true);
    addServer(path, false);
    crashCheck.message = missingDisplayMessage(display);
    struct sigaction action {};
    action.sa_handler = &onCrash;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(crashSignals); ++i) {
        ::sigaction(crashSignals[i], &action, &crashCheck.previous[i]);
    }
}

void stopWatchingForCrashes()
{
    if (crashCheck.serverCount == 0) {
        return;
    }
    for (std::size_t i = 0; i < std::size(crashSignals); ++i) {
        ::sigaction(crashSignals[i], &crashCheck.previous[i], nullptr);
    }
    crashCheck = {};
}

} // namespace

bool DisplayAtStart::answers()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "tarnwell: no X11 display (DISPLAY is not set); start it inside an X11 session\n");
        return false;
    }
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> probe(XOpenDisplay(nullptr), &XCloseDisplay);
    if (probe == nullptr) {
        const std::string message = missingDisplayMessage(display);
        std::fputs(message.c_str(), stderr);
        return false;
    }
    return true;
}

DisplayAtStart::DisplayAtStart()
{
    previousHandler = qInstallMessageHandler(&DisplayAtStart::onQtMessage);
    watchForCrashes();
}

DisplayAtStart::~DisplayAtStart()
{
    stopWatchingForCrashes();
    qInstallMessageHandler(previousHandler);
}

void DisplayAtStart::onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt aborts once this returns. Asked again rather than read from Qt's words: the display's
    // absence is said only where it holds, and a plugin that fails with the display there keeps
    // Qt's own message.
    if (type == QtFatalMsg && !answers()) {
        std::fflush(nullptr);
        std::_Exit(missingStatus);
    }
    previousHandler(type, context, message);
}

} // namespace tarnwell
