/*
 * Asks the session bus for the accessibility bus and then tests that bus, over GDBus connections
 * that are dropped when the check that opened them returns. Connections come from connect(), which
 * spends one deadline on open() and the Hello call; later questions go through call(), each with a
 * fresh answerLimit. A step that fails records its cause in the caller's BusRefusal through
 * refuse(), and the checks that report a reason then pass within() a description of the step.
 * Nothing is kept between calls, so a later check asks everything anew.
 */
#include "Platform/Accessibility/AtspiBusProbe.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace platform::AtspiBusProbe {

namespace {

// Neither this deleter nor the next checks for null: unique_ptr skips its deleter when empty, so a
// failed Connection or Reply never reaches GLib's unref functions.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Cancellable = std::unique_ptr<GCancellable, ObjectUnref>;
using Reply = std::unique_ptr<GVariant, VariantUnref>;
using Clock = std::chrono::steady_clock;

// The session's bus launcher, where the accessibility bus is asked for and switched on.
constexpr auto launcherName = "org.a11y.Bus";
constexpr auto launcherPath = "/org/a11y/bus";

// A main context of its own, the calling thread's default while it lives.
class PrivateContext {
public:
    // GDBus delivers an asynchronous result to the context that was the thread's default when the
    // operation began, so this object must exist before the operation is started.
    PrivateContext() { g_main_context_push_thread_default(context_); }
    ~PrivateContext()
    {
        // Popped before the reference is given up, and on the thread that pushed it, since GLib
        // keeps these contexts as a stack per thread.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    GMainContext* get() const { return context_; }

private:
    GMainContext* context_ = g_main_context_new();
};

// Takes the message of `error`, which it frees, into `whyNot`; `otherwise` when there is none. A
// time-out, or the opening cancelled at its deadline, is an answer that did not come.
void refuse(GError* error, const char* otherwise, BusRefusal& whyNot)
{
    whyNot.reason = error != nullptr ? error->message : otherwise;
    // Decides between "not answering" and "refused": an opening cancelled at its deadline gives
    // true, which ensureInitialised() reports as busNotAnswering, while an access-denied error
    // gives false and so untrusted.
    whyNot.unanswered = error == nullptr || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
    // Freed last, because the message and the error codes above are read from it.
    if (error != nullptr) {
        g_error_free(error);
    }
}

// One method call that gives up after `limit`; none, with the reason in `whyNot`, when it fails.
Reply call(GDBusConnection* connection, const char* name, const char* path, const char* interface, const char* method,
           GVariant* arguments, const GVariantType* answer, std::chrono::milliseconds limit, BusRefusal& whyNot)
{
    GError* error = nullptr;
    // Takes over the floating `arguments`, so callers pass a fresh g_variant_new() and release
    // nothing. A reply whose type differs from `answer` comes back as an error, which lets callers
    // unpack a reply without checking its type; a null `answer` accepts any type.
    GVariant* reply =
        g_dbus_connection_call_sync(connection, name, path, interface, method, arguments, answer,
                                    G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), nullptr, &error);
    if (reply == nullptr) {
        refuse(error, "no answer", whyNot);
    }
    return Reply(reply);
}

// Opens an authenticated connection to `address`, cancelling the opening at `deadline`.
Connection open(const std::string& address, Clock::time_point deadline, BusRefusal& whyNot)
{
    // Lives on this stack frame while the callback writes into it, so the function must not return
    // before `done` is set, not even after the deadline.
    struct Pending {
        GDBusConnection* connection = nullptr;
        GError* error = nullptr;
        bool done = false;
    } pending;
    const PrivateContext context;
    const Cancellable cancellable(g_cancellable_new());
    g_dbus_connection_new_for_address(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            waiting->connection = g_dbus_connection_new_for_address_finish(result, &waiting->error);
            waiting->done = true;
        },
        &pending);
    // Never negative, as the unsigned cast below would turn a deadline already passed into a very
    // long wait. Rounded up, so that 0.4 ms left becomes 1 ms rather than 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - Clock::now(), Clock::duration{}));
    GSource* timeout = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            // Cancelling does not end the loop by itself: it makes the opening finish with a
            // cancelled error, and the callback then sets `done`.
            g_cancellable_cancel(static_cast<GCancellable*>(data));
            return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(timeout, context.get());
    while (!pending.done) {
        // Sleeps until a source is ready; the timer is attached to this same context, so a silent
        // bus cannot keep it asleep past the deadline.
        g_main_context_iteration(context.get(), TRUE);
    }
    // The timer holds a bare pointer to `cancellable`, so it is taken off the context before that
    // goes; when it has already fired, this changes nothing.
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (pending.connection == nullptr) {
        refuse(pending.error, "no connection", whyNot);
        return nullptr;
    }
    // With exit-on-close set, GDBus would end the process when the bus closes this connection.
    g_dbus_connection_set_exit_on_close(pending.connection, FALSE);
    return Connection(pending.connection);
}

// A connection to the bus at `address`, registered there (the bus's Hello, which every call needs
// first), within answerLimit. GDBus's own registration (G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION)
// ignores cancellation and waits its default 25 s on a bus that never answers it.
Connection connect(const std::string& address, BusRefusal& whyNot)
{
    // One deadline covers both steps: an opening that takes 1500 ms of the 2000 leaves 500 for
    // Hello.
    const auto deadline = Clock::now() + answerLimit;
    Connection connection = open(address, deadline, whyNot);
    if (!connection) {
        return nullptr;
    }
    // May come out zero or negative when the opening ended right at the deadline. The call below
    // gets at least 1 ms, since GDBus reads -1 as its own default time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const Reply hello =
        call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello",
             nullptr, G_VARIANT_TYPE("(s)"), std::max(left, std::chrono::milliseconds(1)), whyNot);
    return hello ? std::move(connection) : nullptr;
}

} // namespace

std::optional<std::string> sessionBusAddress()
{
    // A variable that is set but empty counts as unset and falls through to the socket.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0') {
        return std::string(address);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        const auto socket = std::filesystem::path(runtime) / "bus";
        // Selects the overload that reports errors here instead of throwing, so a missing or
        // unreadable path simply means no socket.
        std::error_code ignored;
        if (std::filesystem::is_socket(socket, ignored)) {
            return "unix:path=" + socket.string();
        }
    }
    return std::nullopt;
}

bool launcherAnswers(BusRefusal& whyNot)
{
    const auto session = sessionBusAddress();
    if (!session) {
        return true;
    }
    const Connection bus = connect(*session, whyNot);
    if (!bus) {
        whyNot.within("the session bus does not answer");
        return false;
    }
    // The bus itself answers this, so asking does not start a launcher; calling the launcher's
    // name straight away could.
    const Reply owned =
        call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
             g_variant_new("(s)", launcherName), G_VARIANT_TYPE("(b)"), answerLimit, whyNot);
    if (!owned) {
        whyNot.within("the session bus does not answer");
        return false;
    }
    gboolean runs = FALSE;
    g_variant_get(owned.get(), "(b)", &runs);
    // All of its status in one question: a launcher that answers it answers each of its parts.
    if (runs && !call(bus.get(), launcherName, launcherPath, "org.freedesktop.DBus.Properties", "GetAll",
                      g_variant_new("(s)", "org.a11y.Status"), G_VARIANT_TYPE("(a{sv})"), answerLimit, whyNot)) {
        whyNot.within("the accessibility bus launcher does not answer");
        return false;
    }
    return true;
}

bool answers(const std::string& address, BusRefusal& whyNot)
{
    // The Hello inside connect() must succeed before the registry can be asked. The time the bus
    // needs to start the registry counts against that call's answerLimit.
    const Connection bus = connect(address, whyNot);
    if (!bus) {
        whyNot.within("the accessibility bus does not answer");
        return false;
    }
    // Started by the bus on the first call to it; the listeners' question both bridges ask first.
    if (!call(bus.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
              "GetRegisteredEvents", nullptr, nullptr, answerLimit, whyNot)) {
        whyNot.within("the accessibility registry does not answer");
        return false;
    }
    return true;
}

// Runs up to four bounded steps in turn: connect, GetAddress, connect to the address found, ask
// the registry. At 2000 ms each, a caller may be held for about 8 seconds.
std::optional<std::string> accessibilityBusAddress(BusRefusal& whyNot)
{
    const auto session = sessionBusAddress();
    if (!session) {
        whyNot = {.reason = "no session bus", .unanswered = false};
        return std::nullopt;
    }
    const Connection bus = connect(*session, whyNot);
    if (!bus) {
        whyNot.within("the session bus does not answer");
        return std::nullopt;
    }
    const Reply reply = call(bus.get(), launcherName, launcherPath, launcherName, "GetAddress", nullptr,
                             G_VARIANT_TYPE("(s)"), answerLimit, whyNot);
    if (!reply) {
        whyNot.within("no accessibility bus");
        return std::nullopt;
    }
    // The "&s" format lends a pointer into `reply` rather than a copy, so the text is copied into
    // `address` while `reply` is still alive.
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    std::string address = text != nullptr ? text : "";
    if (address.empty()) {
        whyNot = {.reason = "the accessibility bus has no address", .unanswered = false};
        return std::nullopt;
    }
    // The reason is already in `whyNot`, put there by answers().
    if (!answers(address, whyNot)) {
        return std::nullopt;
    }
    return address;
}

bool enableAccessibility()
{
    // Filled by the calls below but not passed on: the caller learns only whether the request was
    // taken.
    BusRefusal whyNot;
    const auto session = sessionBusAddress();
    const Connection bus = session ? connect(*session, whyNot) : nullptr;
    // Any reply counts as success, even one without values, because only a failed call gives a
    // null Reply. Without a connection the request is not even built.
    return bus && call(bus.get(), launcherName, launcherPath, "org.freedesktop.DBus.Properties", "Set",
                       g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                       answerLimit, whyNot);
}

} // namespace platform::AtspiBusProbe
