#include "TarnwellMac/Main/ToolkitAccessibilityGate.hpp"

#include "Platform/Accessibility/AtspiBusProbe.hpp"
#include "Platform/Foundation/Env.hpp"
#include "Platform/Runtime/SystemClock.hpp"
#include "Platform/Runtime/ThreadPool.hpp"
#include "TarnwellMac/App/MacAppLog.hpp"

#include <QDBusConnection>
#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace tarnwell {

namespace {

// The connection name Qt's bridge opens the accessibility bus under.
constexpr auto bridgeConnectionName = "a11y";
// Set, Qt's bridge takes accessibility as on without asking the launcher.
constexpr auto alwaysOnVariable = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
// As much of the root window's AT_SPI_BUS as the bridge reads, in 32-bit units.
constexpr long rootPropertyLength = 128;

// The bus the root window's AT_SPI_BUS names; none when it names none or there is no X display.
std::optional<std::string> rootWindowBus(const QGuiApplication& qt)
{
    auto* x11 = qt.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        return std::nullopt;
    }
    Display* display = x11->display();
    const Atom property = XInternAtom(display, "AT_SPI_BUS", True);
    if (property == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), property, 0, rootPropertyLength, False, XA_STRING, &type,
                       &format, &items, &remaining, &data);
    const std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, &XFree);
    if (data == nullptr || type != XA_STRING || format != 8 || items == 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(data), items);
}

// Why Qt's bridge would wait at its start; none when every question it asks there on the GUI
// thread answers. Unless the environment names the bus, the bridge asks the session bus whether the
// launcher runs and, when it does, reads its status; then it joins the bus `named` (none: the one
// org.a11y.Bus.GetAddress gives) and, once accessibility is on, asks that bus's registry.
std::optional<std::string> refusalOf(const std::optional<std::string>& named, bool namedByEnvironment)
{
    platform::BusRefusal whyNot;
    if (!namedByEnvironment && !platform::AtspiBusProbe::launcherAnswers(whyNot)) {
        return whyNot.reason;
    }
    if (named) {
        if (platform::AtspiBusProbe::answers(*named, whyNot)) {
            return std::nullopt;
        }
        whyNot.within("at " + *named);
        return whyNot.reason;
    }
    if (platform::AtspiBusProbe::accessibilityBusAddress(whyNot)) {
        return std::nullopt;
    }
    return whyNot.reason;
}

} // namespace

ToolkitAccessibilityGate::ToolkitAccessibilityGate(const QGuiApplication& qt)
    : deadline_(platform::SystemClock::shared().now() + platform::AtspiBusProbe::answerLimit)
{
    std::optional<std::string> named = platform::Env::process().nonEmpty("AT_SPI_BUS_ADDRESS");
    asksLauncher_ = !named;
    if (!named) {
        named = rootWindowBus(qt);
    }
    auto asked = std::make_shared<std::promise<std::optional<std::string>>>();
    refusal_ = asked->get_future();
    platform::ThreadPool::shared().post(
        [asked, named, byEnvironment = !asksLauncher_] { asked->set_value(refusalOf(named, byEnvironment)); });
}

void ToolkitAccessibilityGate::admitBridge()
{
    std::string whyNot;
    if (refusal_.wait_until(deadline_) != std::future_status::ready) {
        whyNot = "the accessibility bus, its launcher or its registry did not answer within " +
                 std::to_string(platform::AtspiBusProbe::answerLimit.count()) + " ms";
    } else if (const auto refusal = refusal_.get()) {
        whyNot = *refusal;
    } else {
        return;
    }
    // An empty address fails at once, and the name stays taken by that closed connection.
    QDBusConnection::connectToBus(QString(), QString::fromLatin1(bridgeConnectionName));
    if (asksLauncher_) {
        // The launcher may hang: told accessibility is on, the bridge skips its blocking reads of the
        // launcher's status and asks for the bus without waiting, for a name now taken.
        qputenv(alwaysOnVariable, "1");
    }
    macAppLog().notice("[App] Screen readers cannot read this application until its next start: %{public}s",
                       whyNot);
}

} // namespace tarnwell
