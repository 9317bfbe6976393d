/*
 * Runs a keyring daemon on a private D-Bus session bus and drives it over D-Bus for tests. start()
 * spawns dbus-run-session with a shell script that launches the daemon and prints its pid and the
 * bus address into a pipe; the write end of a second pipe, kept in control_, holds the session up.
 * The lock, unlock and restart methods open connections of their own to busAddress_, so they need
 * a start that succeeded. After restartKeyring() the daemon is a child of this process, and stop()
 * ends it before it closes control_ and reaps the session.
 */
#include "TestSupport/SecretServiceSession.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "Platform/Foundation/GLibHandles.hpp"
#include "TestSupport/PointersTo.hpp"

#include <gio/gio.h>

extern char** environ;

namespace platform::testing {
namespace {

namespace G = GLibHandles;
namespace fs = std::filesystem;
using testsupport::pointersTo;

// Starts the keyring, waits for its bus name, prints "<keyring pid> <bus address>" and keeps
// the session up until its standard input closes.
constexpr auto sessionScript = R"(
printf %s "$KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
if gdbus wait --session --timeout 15 org.freedesktop.secrets; then
  echo "$keyring $DBUS_SESSION_BUS_ADDRESS"
else
  echo "failed"
fi
read -r _
kill "$keyring" 2>/dev/null
wait
)";

// The line the script prints, or nothing when none comes within `timeoutMs`.
std::optional<std::string> readLine(int fd, int timeoutMs)
{
    // Reads a byte at a time up to the newline, which is not kept. End of file before it, as when
    // the script dies early, makes read return 0, and the partial line is dropped.
    std::string line;
    char c = 0;
    while (true) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, timeoutMs) <= 0 || ::read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

// With PATH unset this looks in /usr/bin and /bin, the same list start() then hands to the
// session, so the check and the session's shell search the same folders.
bool onPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (::access((fs::path(folder) / tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Owns both ends of a pipe. An end of -1 was never opened or has been handed over by take(), and
// the destructor passes over it.
struct Pipe {
    std::array<int, 2> fds{-1, -1};
    Pipe()
    {
        if (::pipe(fds.data()) != 0) {
            fds = {-1, -1};
        }
    }
    ~Pipe()
    {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // The caller must close what it takes: after take(1) the destructor closes the read end alone.
    int take(int end) { return std::exchange(fds[end], -1); }
};

constexpr auto serviceName = "org.freedesktop.secrets";
constexpr auto servicePath = "/org/freedesktop/secrets";
constexpr auto serviceInterface = "org.freedesktop.Secret.Service";
constexpr int callTimeoutMs = 5000;
// restartKeyring() can spend this twice: once on the exit of the session's own daemon, once on the
// new one taking the name.
constexpr auto daemonDeadline = std::chrono::seconds(15);

// Drops every signal the keyring sends before it reaches anyone.
constexpr auto silentBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="mandatory">
    <deny receive_sender="org.freedesktop.secrets" receive_type="signal"/>
  </policy>
</busconfig>
)";

// The variants wrapped in this file come from calls that return a reference the caller owns, which
// this gives back.
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A connection of the test's own to the session's bus; none, with a test failure, when it cannot open.
G::Object<GDBusConnection> connectTo(const std::string& address)
{
    G::Error error;
    // The message bus flag makes GIO send the Hello call, without which a bus accepts no other
    // call from a connection.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    G::Object<GDBusConnection> bus(
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, G::ErrorSlot(error)));
    if (!bus) {
        ADD_FAILURE() << "cannot reach the test keyring's bus: " << (error ? error->message : "?");
        return bus;
    }
    // With exit-on-close set, GIO raises SIGTERM in this process when the bus goes away; a session
    // that ends must not take the test program with it.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

// A call to the keyring; none, with a test failure naming `what`, when it fails.
Variant callKeyring(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
                    const GVariantType* reply, const char* what)
{
    G::Error error;
    // The call takes over a floating `parameters`, so callers build it in place and do not free
    // it. A null `reply` accepts an answer of any type.
    Variant answer(g_dbus_connection_call_sync(bus, serviceName, servicePath, interface, method, parameters, reply,
                                               G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, G::ErrorSlot(error)));
    if (!answer) {
        ADD_FAILURE() << what << ": " << (error ? error->message : "?");
    }
    return answer;
}

std::optional<std::string> defaultCollectionPath(GDBusConnection* bus)
{
    const auto answer = callKeyring(bus, serviceInterface, "ReadAlias", g_variant_new("(s)", "default"),
                                    G_VARIANT_TYPE("(o)"), "ReadAlias");
    if (!answer) {
        return std::nullopt;
    }
    const char* path = nullptr;
    // "&o" borrows the path from `answer`, so it is copied before `answer` is freed.
    g_variant_get(answer.get(), "(&o)", &path);
    return std::string(path);
}

// The unique name of the daemon that owns the service's name; empty when none does.
std::string serviceOwner(GDBusConnection* bus)
{
    // Asks the bus, not the service. GetNameOwner answers with an error when nobody owns the name,
    // which is an ordinary state here, so no test failure is recorded as callKeyring() would.
    const Variant answer(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetNameOwner",
                                                     g_variant_new("(s)", serviceName), G_VARIANT_TYPE("(s)"),
                                                     G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr));
    if (!answer) {
        return {};
    }
    const char* owner = nullptr;
    g_variant_get(answer.get(), "(&s)", &owner);
    return owner;
}

// Pops the thread-default main context it pushed.
class ThreadDefaultContext {
public:
    // GDBus delivers a signal to the context that was the thread's default when it was subscribed
    // to. A context of its own lets a wait run its callbacks without dispatching anything from the
    // main context.
    ThreadDefaultContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~ThreadDefaultContext()
    {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// Shared by waitForNewOwner() and its two callbacks, which run inside its own loop on the same
// thread, so it needs no lock.
struct OwnerWait {
    std::string previous;
    bool arrived = false;
    bool timedOut = false;
};

// Waits, with a deadline, for a daemon other than `previous` to own the service's name.
bool waitForNewOwner(const std::string& address, const std::string& previous)
{
    // Must come before the subscription, and outlives the connection because it is declared first.
    const ThreadDefaultContext context;
    const auto bus = connectTo(address);
    if (!bus) {
        return false;
    }
    OwnerWait wait{.previous = previous};
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        serviceName, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            auto& state = *static_cast<OwnerWait*>(data);
            const char* owner = nullptr;
            g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
            // The new owner is empty when the old daemon lets go of the name. With `previous`
            // ":1.4", the change from ":1.4" to "" leaves `arrived` false and the one from "" to
            // ":1.9" sets it; later signals cannot clear it.
            state.arrived = state.arrived || (*owner != '\0' && state.previous != owner);
        },
        &wait, nullptr);
    const std::string owner = serviceOwner(bus.get()); // after subscribing: nothing slips between
    // Catches a daemon that took the name before the subscription. The callbacks run only in the
    // loop below, so this assignment cannot overwrite a signal's result.
    wait.arrived = !owner.empty() && owner != previous;
    // Wakes the blocking iteration below, which would otherwise wait without end if no owner came.
    GSource* deadline = g_timeout_source_new_seconds(static_cast<guint>(daemonDeadline.count()));
    g_source_set_callback(
        deadline,
        [](gpointer data) -> gboolean {
            static_cast<OwnerWait*>(data)->timedOut = true;
            return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(deadline, context.get());
    while (!wait.arrived && !wait.timedOut) {
        g_main_context_iteration(context.get(), TRUE);
    }
    // Both callbacks hold a pointer to `wait` on this stack, so the timer and the subscription are
    // removed before returning, whichever ended the loop.
    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    return wait.arrived;
}

// Waits, with a deadline, for a process that is not this one's child to exit.
bool waitForExit(pid_t pid)
{
    // waitpid works for children only, while a pidfd can be polled for any process and becomes
    // readable when it exits.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) {
        return errno == ESRCH; // gone already
    }
    pollfd exited{.fd = handle, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&exited, 1, static_cast<int>(std::chrono::milliseconds(daemonDeadline).count()));
    ::close(handle);
    // poll gives 0 when the deadline passes and -1 on an error, so only 1 means the process has
    // exited.
    return ready == 1;
}

// Kept apart from the session so that startedInThisProcess() can answer without constructing one.
std::atomic<bool> started{false};

} // namespace

SecretServiceSession& SecretServiceSession::shared()
{
    // Set before the session is constructed, so it holds even when the session turns out to be
    // unavailable.
    started = true;
    static SecretServiceSession session(Options{});
    // The test process's own libraries reach the keyring through it; set at each use, since a test
    // between two uses may have pointed the process at a bus of its own.
    if (!session.unavailable_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress_.c_str(), 1);
    }
    return session;
}

bool SecretServiceSession::startedInThisProcess()
{
    return started;
}

SecretServiceSession::SecretServiceSession(Options options)
{
    start(options);
}

SecretServiceSession::~SecretServiceSession()
{
    stop();
}

void SecretServiceSession::start(const Options& options)
{
    // Checked first so that the reason names the missing tool.
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "gdbus"}) {
        if (!onPath(tool)) {
            unavailable_ = std::string(tool) + " is not installed (scripts/setup installs it)";
            return;
        }
    }
    const auto home = root_ / "home";
    const auto runtime = root_ / "run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    // owner_all is 0700, the mode the XDG specification asks of a runtime folder, whatever the
    // umask made it.
    fs::permissions(runtime, fs::perms::owner_all);

    // This is the whole environment, not an addition to the test's, so the session does not
    // inherit the test's own bus or display. restartKeyring() builds the next daemon's from it
    // too.
    environment_ = {
        "HOME=" + home.string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"),
        "LANG=C",
    };
    // The password goes into a copy, so a daemon started later from environment_ does not receive
    // it.
    auto environment = environment_;
    environment.push_back("KEYRING_PASSWORD=" + std::string(password));
    auto envp = pointersTo(environment);

    std::vector<std::string> arguments{"dbus-run-session"};
    if (options.silent) {
        const auto config = root_ / "silent-bus.conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the bus reads it.
        std::ofstream(config) << silentBusConfig;
        arguments.push_back("--config-file=" + config.string());
    }
    for (const char* word : {"--", "sh", "-c"}) {
        arguments.emplace_back(word);
    }
    arguments.emplace_back(sessionScript);
    auto argv = pointersTo(arguments);

    Pipe input;
    Pipe output;
    const auto log = (root_ / "session.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If the child kept this write end, the script's `read` would not see end of file when
    // control_ closes, and stop() would wait forever.
    posix_spawn_file_actions_addclose(&actions, input.fds[1]);
    posix_spawn_file_actions_addclose(&actions, output.fds[0]);
    const int spawned = posix_spawnp(&sessionPid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; -1 keeps stop() from waiting for it.
        sessionPid_ = -1;
        unavailable_ = "dbus-run-session could not be started";
        return;
    }
    // Taken out of `input`, whose destructor would otherwise close it on return and so end the
    // session.
    control_ = input.take(1);
    // Longer than the 15 s the script gives gdbus, so the script's own "failed" can arrive before
    // this gives up.
    const auto line = readLine(output.fds[0], 20000);
    std::istringstream fields(line.value_or(""));
    std::string address;
    fields >> keyringPid_ >> address;
    // "4711 unix:path=/tmp/b" fills both fields. "failed" is not a number, so the pid becomes 0
    // and the address stays empty.
    if (!line || address.empty() || keyringPid_ <= 0) {
        unavailable_ = "gnome-keyring-daemon did not come up on a private session bus (see " + log + ")";
        stop();
        return;
    }
    busAddress_ = address;
}

void SecretServiceSession::stop()
{
    // The script kills only the daemon it started itself, so one started by restartKeyring() is
    // ended here.
    if (keyringIsOurChild_) {
        endKeyring();
    }
    // Closing comes before the wait, because end of file is what makes the script kill its keyring
    // and exit. Resetting the members to -1 lets the destructor call this again after a failed
    // start.
    if (control_ >= 0) {
        ::close(std::exchange(control_, -1));
    }
    if (sessionPid_ > 0) {
        int status = 0;
        ::waitpid(std::exchange(sessionPid_, -1), &status, 0);
    }
}

bool SecretServiceSession::lockDefaultCollection()
{
    const auto bus = connectTo(busAddress_);
    const auto collection = bus ? defaultCollectionPath(bus.get()) : std::nullopt;
    if (!collection) {
        return false;
    }
    const char* paths[] = {collection->c_str()};
    const auto answer =
        callKeyring(bus.get(), serviceInterface, "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)),
                    G_VARIANT_TYPE("(aoo)"), "Lock");
    if (!answer) {
        return false;
    }
    // The reply holds the objects locked at once, then a prompt path. A collection that would need
    // a prompt is absent from the array, giving a count of 0.
    const Variant locked(g_variant_get_child_value(answer.get(), 0));
    EXPECT_EQ(g_variant_n_children(locked.get()), 1u) << "the keyring did not lock its collection";
    return g_variant_n_children(locked.get()) == 1;
}

bool SecretServiceSession::unlockDefaultCollection()
{
    // Unlocking through the standard interface prompts; gnome-keyring's own call takes the password.
    const auto bus = connectTo(busAddress_);
    const auto collection = bus ? defaultCollectionPath(bus.get()) : std::nullopt;
    if (!collection) {
        return false;
    }
    // The secret passed below must name an open session, and "plain" means its value travels
    // unencrypted. The same connection is used for both calls, since the session belongs to it.
    const auto opened =
        callKeyring(bus.get(), serviceInterface, "OpenSession",
                    g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), "OpenSession");
    if (!opened) {
        return false;
    }
    const char* session = nullptr;
    GVariant* output = nullptr;
    // "v" returns a new reference, which outputOwner frees; "&o" borrows from `opened`, which must
    // live until the secret is built.
    g_variant_get(opened.get(), "(v&o)", &output, &session);
    const Variant outputOwner(output);
    // The fields are the session, the algorithm's parameters (no bytes for "plain"), the
    // password's bytes and their content type. The value is floating, and the call's parameters
    // take it over.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    return callKeyring(bus.get(), "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                       "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection->c_str(), secret), nullptr,
                       "UnlockWithMasterPassword") != nullptr;
}

bool SecretServiceSession::endKeyring()
{
    ::kill(keyringPid_, SIGTERM);
    // The first daemon is a child of the script's shell, so it cannot be reaped from here.
    if (!keyringIsOurChild_) {
        return waitForExit(keyringPid_);
    }
    // Cleared before reaping, so that a later stop() does not signal a pid the system may have
    // given to another process.
    keyringIsOurChild_ = false;
    int status = 0;
    return ::waitpid(keyringPid_, &status, 0) == keyringPid_;
}

bool SecretServiceSession::restartKeyring()
{
    const auto bus = connectTo(busAddress_);
    if (!bus) {
        return false;
    }
    // Read while the old daemon still runs; waitForNewOwner() needs it to tell the new owner from
    // the old.
    const std::string previous = serviceOwner(bus.get());
    if (!endKeyring()) {
        ADD_FAILURE() << "the keyring daemon " << keyringPid_ << " did not end";
        return false;
    }
    // No password this time: the store stays locked, as after a start outside the login.
    auto environment = environment_;
    // dbus-run-session sets this for the script, but this daemon is started directly and has to be
    // told.
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    auto envp = pointersTo(environment);
    std::vector<std::string> arguments{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    auto argv = pointersTo(arguments);
    const auto log = (root_ / "keyring.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added, so this must follow the one that opens the
    // log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawnp(&keyringPid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "gnome-keyring-daemon could not be started again";
        return false;
    }
    // Set before the wait, so that stop() ends and reaps the daemon even if it never takes the
    // name.
    keyringIsOurChild_ = true;
    if (!waitForNewOwner(busAddress_, previous)) {
        ADD_FAILURE() << "the keyring started again did not take the service's name (see " << log << ")";
        return false;
    }
    return true;
}

} // namespace platform::testing
