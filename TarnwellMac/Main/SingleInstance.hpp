#pragma once

#include <QDBusVirtualObject>

#include <functional>
#include <memory>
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
    static constexpr std::string_view lockFileName = "tarnwell.lock";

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
    // `onBus`: the bus name is held; `lock`: the held lock file's descriptor, -1 for none.
    SingleInstance(bool onBus, int lock);

    bool onBus_;
    int lock_;
    std::function<void()> activate_;
};

} // namespace tarnwell
