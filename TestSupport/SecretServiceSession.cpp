#include "TestSupport/SecretServiceSession.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "Platform/Foundation/GLibHandles.hpp"

extern char** environ;

namespace platform::testing {
namespace {

namespace G = GLibHandles;
namespace fs = std::filesystem;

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
    int take(int end) { return std::exchange(fds[end], -1); }
};

// A connection to the test's own session for locking and unlocking; none when it cannot open.
G::Object<SecretService> openService()
{
    G::Error error;
    G::Object<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                              nullptr, G::ErrorSlot(error)));
    if (!service) {
        ADD_FAILURE() << "cannot reach the test keyring: " << (error ? error->message : "?");
        return service;
    }
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())), FALSE);
    return service;
}

G::Object<SecretCollection> defaultCollectionOf(SecretService* service)
{
    G::Error error;
    G::Object<SecretCollection> collection(
        secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, G::ErrorSlot(error)));
    if (!collection) {
        ADD_FAILURE() << "the test keyring has no default collection";
    }
    return collection;
}

std::atomic<bool> started{false};

} // namespace

SecretServiceSession& SecretServiceSession::shared()
{
    started = true;
    static SecretServiceSession session;
    return session;
}

bool SecretServiceSession::startedInThisProcess()
{
    return started;
}

SecretServiceSession::SecretServiceSession()
{
    start();
}

SecretServiceSession::~SecretServiceSession()
{
    stop();
}

void SecretServiceSession::start()
{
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
    fs::permissions(runtime, fs::perms::owner_all);

    std::vector<std::string> environment{
        "HOME=" + home.string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "KEYRING_PASSWORD=" + std::string(password),
        "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"),
        "LANG=C",
    };
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    Pipe input;
    Pipe output;
    const auto log = (root_ / "session.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, input.fds[1]);
    posix_spawn_file_actions_addclose(&actions, output.fds[0]);
    std::string program = "dbus-run-session";
    std::string separator = "--";
    std::string shell = "sh";
    std::string flag = "-c";
    std::string script = sessionScript;
    std::array<char*, 6> argv{program.data(), separator.data(), shell.data(), flag.data(), script.data(), nullptr};
    const int spawned = posix_spawnp(&sessionPid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        sessionPid_ = -1;
        unavailable_ = "dbus-run-session could not be started";
        return;
    }
    control_ = input.take(1);
    const auto line = readLine(output.fds[0], 20000);
    std::istringstream fields(line.value_or(""));
    std::string address;
    fields >> keyringPid_ >> address;
    if (!line || address.empty() || keyringPid_ <= 0) {
        unavailable_ = "gnome-keyring-daemon did not come up on a private session bus (see " + log + ")";
        stop();
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    busAddress_ = address;
}

void SecretServiceSession::stop()
{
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
    const auto service = openService();
    const auto collection = service ? defaultCollectionOf(service.get()) : nullptr;
    if (!collection) {
        return false;
    }
    GList objects{.data = collection.get(), .next = nullptr, .prev = nullptr};
    G::Error error;
    const int locked = secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, G::ErrorSlot(error));
    EXPECT_EQ(locked, 1) << (error ? error->message : "");
    return locked == 1;
}

bool SecretServiceSession::unlockDefaultCollection()
{
    // Unlocking through the standard interface prompts; gnome-keyring's own call takes the password.
    const auto service = openService();
    const auto collection = service ? defaultCollectionOf(service.get()) : nullptr;
    if (!collection) {
        return false;
    }
    auto* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
    G::Error error;
    GVariant* opened = g_dbus_connection_call_sync(
        connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, G::ErrorSlot(error));
    if (opened == nullptr) {
        ADD_FAILURE() << "OpenSession: " << (error ? error->message : "?");
        return false;
    }
    const char* session = nullptr;
    GVariant* output = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    GVariant* unlocked = g_dbus_connection_call_sync(
        connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())), secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, G::ErrorSlot(error));
    g_variant_unref(output);
    g_variant_unref(opened);
    if (unlocked == nullptr) {
        ADD_FAILURE() << "UnlockWithMasterPassword: " << (error ? error->message : "?");
        return false;
    }
    g_variant_unref(unlocked);
    return true;
}

} // namespace platform::testing
