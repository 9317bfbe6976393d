#pragma once

#include "TarnwellMac/Main/SingleInstanceLock.hpp"

#include <QDBusVirtualObject>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwell {

// The one running copy of the application in the user's session. Every start takes the
// single-instance locks (SingleInstanceLock) first, with or without a session bus: a later start
// finds one held, asks the first copy through the bus to come forward where one answers, and exits.
// The first copy also owns a name on the session bus and answers the freedesktop Activate call on it.
class SingleInstance final : public QDBusVirtualObject {
public:
    static constexpr std::string_view busName = "com.tarnwell.Tarnwell";
    static constexpr std::string_view objectPath = "/com/tarnwell/Tarnwell";

    // The session's instance when this process is the first; none when another copy runs (it was
    // asked to come forward, and the reason is on standard error). Needs the QApplication. Throws
    // SingleInstanceLockError when a lock's place holds an entry that cannot be replaced by a lock
    // file: the start must stop.
    static std::unique_ptr<SingleInstance> claim();

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // What a later start asks for, run on the main thread.
    void onActivate(std::function<void()> activate);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // `onBus`: the bus name is held; `locks`: the single-instance locks.
    SingleInstance(bool onBus, std::vector<SingleInstanceLock> locks);

    bool onBus_;
    std::vector<SingleInstanceLock> locks_;
    std::function<void()> activate_;
};

} // namespace tarnwell
