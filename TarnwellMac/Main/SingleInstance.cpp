#include "TarnwellMac/Main/SingleInstance.hpp"

#include "Platform/Foundation/Env.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

#include <cstdio>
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

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim()
{
    // Taken with or without a bus: a copy started without one must still find a copy that has one.
    const auto path = SingleInstanceLock::location(platform::Env::process());
    auto lock = SingleInstanceLock::take(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!lock) {
        if (bus.isConnected() && activateRunningCopy(bus)) {
            std::fprintf(stderr, "tarnwell: already running in this session; brought its window forward\n");
        } else {
            std::fprintf(stderr, "tarnwell: already running in this session (%s is locked)\n", path->c_str());
        }
        return nullptr;
    }
    if (!bus.isConnected()) {
        return std::unique_ptr<SingleInstance>(new SingleInstance(false, std::move(lock)));
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(true, std::move(lock)));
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

SingleInstance::SingleInstance(bool onBus, std::optional<SingleInstanceLock> lock)
    : onBus_(onBus), lock_(std::move(lock))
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
