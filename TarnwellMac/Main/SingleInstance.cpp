#include "TarnwellMac/Main/SingleInstance.hpp"

#include "Platform/Foundation/Env.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

namespace tarnwell {

namespace {

constexpr std::string_view applicationInterface = "org.freedesktop.Application";
// A first copy that does not answer within this is left alone.
constexpr int activateTimeoutMs = 5000;

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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

// Takes the single-instance locks into `locks`: the data folder's, which every copy of this user's
// takes whatever its environment, then the runtime folder's where there is one. Returns the place
// another copy holds; none when each lock was taken or, where none can be had, passed over.
std::optional<std::filesystem::path> takeLocks(std::vector<SingleInstanceLock>& locks)
{
    const auto env = platform::Env::process();
    std::vector<std::optional<std::filesystem::path>> places{SingleInstanceLock::location(env)};
    if (auto session = SingleInstanceLock::sessionLocation(env)) {
        places.push_back(std::move(session));
    }
    for (const auto& place : places) {
        auto lock = SingleInstanceLock::take(place);
        if (!lock) {
            return place;
        }
        locks.push_back(std::move(*lock));
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim()
{
    // Taken with or without a bus: a copy started without one must still find a copy that has one.
    std::vector<SingleInstanceLock> locks;
    const auto locked = takeLocks(locks);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (locked) {
        if (bus.isConnected() && activateRunningCopy(bus)) {
            std::fprintf(stderr, "tarnwell: already running in this session; brought its window forward\n");
        } else {
            std::fprintf(stderr, "tarnwell: already running in this session (%s is locked)\n", locked->c_str());
        }
        return nullptr;
    }
    if (!bus.isConnected()) {
        return std::unique_ptr<SingleInstance>(new SingleInstance(false, std::move(locks)));
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(true, std::move(locks)));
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

SingleInstance::SingleInstance(bool onBus, std::vector<SingleInstanceLock> locks)
    : onBus_(onBus), locks_(std::move(locks))
{
}

SingleInstance::~SingleInstance()
{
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
