#include "TarnwellMac/Main/SingleInstance.hpp"

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/Paths.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

namespace {

constexpr std::string_view applicationInterface = "org.freedesktop.Application";
// A first copy that does not answer within this is left alone.
constexpr int activateTimeoutMs = 5000;

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "tarnwell-<uid>" in the temporary folder, owner-only, for sessions without a runtime folder: a
// name per user, so another user's copy never holds this user's lock. None when something that is
// not this user's own folder has the name.
std::optional<std::filesystem::path> privateLockFolder(const platform::Env& env)
{
    const auto folder = platform::Paths::temporary(env) / ("tarnwell-" + std::to_string(getuid()));
    const auto ours = [&folder] {
        struct stat info {};
        return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
    };
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, error)) && !ours()) {
        return std::nullopt;
    }
    try {
        platform::Paths::createPrivateDirectories(folder);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
    // Checked again: the name may have been taken between the look and the making.
    return ours() ? std::optional(folder) : std::nullopt;
}

// Where the lock file is; none when there is no place of this user's own for it.
std::optional<std::filesystem::path> lockPath()
{
    const platform::Env env = platform::Env::process();
    if (const auto runtime = env.nonEmpty("XDG_RUNTIME_DIR")) {
        return std::filesystem::path(*runtime) / SingleInstance::lockFileName;
    }
    const auto folder = privateLockFolder(env);
    return folder ? std::optional(*folder / SingleInstance::lockFileName) : std::nullopt;
}

// Asks the copy that owns the bus name to come forward. Returns whether it answered.
bool activateRunningCopy(QDBusConnection& bus)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(qt(SingleInstance::busName), qt(SingleInstance::objectPath),
                                       qt(applicationInterface), "Activate");
    call << QVariantMap();
    return bus.call(call, QDBus::Block, activateTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

// The lock file's descriptor, to hold for the life of the process; none when another process holds
// it. A place where no lock can be had stops nobody: the descriptor is then -1.
std::optional<int> takeLock(const std::optional<std::filesystem::path>& path)
{
    if (!path) {
        std::fprintf(stderr, "tarnwell: no folder of this user's own for the lock; not checking for another copy\n");
        return -1;
    }
    int fd = open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A read-only runtime folder: a lock file that is there locks as well through a read-only
        // descriptor.
        fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        std::fprintf(stderr, "tarnwell: cannot create %s; not checking for another copy\n", path->c_str());
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return std::nullopt;
    }
    return fd;
}

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const auto path = lockPath();
        const std::optional<int> lock = takeLock(path);
        if (!lock) {
            std::fprintf(stderr, "tarnwell: already running in this session (%s is locked)\n", path->c_str());
            return nullptr;
        }
        return std::unique_ptr<SingleInstance>(new SingleInstance(false, *lock));
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(true, -1));
    // Exported before the name is taken, so no Activate can reach the name without the object.
    bus.registerVirtualObject(qt(objectPath), instance.get());
    const auto registered = bus.interface()->registerService(qt(busName), QDBusConnectionInterface::DontQueueService,
                                                             QDBusConnectionInterface::DontAllowReplacement);
    if (registered.isValid() && registered.value() == QDBusConnectionInterface::ServiceRegistered) {
        return instance;
    }
    bus.unregisterObject(qt(objectPath));
    const bool answered = activateRunningCopy(bus);
    std::fprintf(stderr, "tarnwell: already running in this session; %s\n",
                 answered ? "brought its window forward" : "it did not answer");
    return nullptr;
}

SingleInstance::SingleInstance(bool onBus, int lock) : onBus_(onBus), lock_(lock) {}

SingleInstance::~SingleInstance()
{
    if (lock_ >= 0) {
        close(lock_);
    }
    if (!onBus_) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(qt(objectPath));
    bus.interface()->unregisterService(qt(busName));
}

void SingleInstance::onActivate(std::function<void()> activate)
{
    activate_ = std::move(activate);
}

QString SingleInstance::introspect(const QString&) const
{
    return "<interface name=\"org.freedesktop.Application\">"
           "<method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
           "</interface>";
}

bool SingleInstance::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() != qt(applicationInterface) || message.member() != "Activate") {
        return false;
    }
    if (activate_) {
        activate_();
    }
    connection.send(message.createReply());
    return true;
}

} // namespace tarnwell
