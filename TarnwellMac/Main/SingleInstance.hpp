#pragma once

#include "TarnwellMac/Main/SingleInstanceLock.hpp"

#include <QDBusVirtualObject>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tarnwell {

// The one running copy of the application in the user's session. The first start owns a name on
// the session bus and answers the freedesktop Activate call on it; a later start calls Activate,
// which brings the first one's window forward, and exits. Where no session bus answers, a lock
// file in the runtime folder stands in (without one, in "tarnwell-<uid>", a folder of the user's
// own in the temporary folder): a later start can then only say that a copy runs.
class SingleInstance final : public QDBusVirtualObject {
public:
    static constexpr std::string_view busName = "com.tarnwell.Tarnwell";
    static constexpr std::string_view objectPath = "/com/tarnwell/Tarnwell";

    // The session's instance when this process is the first; none when another copy runs (it was
    // asked to come forward, and the reason is on standard error). Needs the QApplication.
    static std::unique_ptr<SingleInstance> claim();

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // What a later start asks for, run on the main thread.
    void onActivate(std::function<void()> activate);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // `onBus`: the bus name is held; `lock`: the lock file taken without a bus.
    SingleInstance(bool onBus, std::optional<SingleInstanceLock> lock);

    bool onBus_;
    std::optional<SingleInstanceLock> lock_;
    std::function<void()> activate_;
};

} // namespace tarnwell
