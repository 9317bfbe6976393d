/*
 * Keeps one PulseAudio context on a threaded main loop and turns its asynchronous requests into
 * blocking calls with a time limit. A caller holds a Lock and asks for sources; context reuses the
 * ready connection or makes a new one, and finish waits until the operation settles. Replies and
 * server events run on the main loop's thread with the same lock held, where they fill the waiting
 * caller's query, signal it or call the listeners. Blocking methods must therefore not be called
 * from a listener, since the loop would wait for itself.
 */
#include "Platform/Audio/PulseAudioConnection.hpp"

#include <stdexcept>

namespace platform {
namespace {

constexpr const char* clientName = "Tarnwell";

// Lives on the stack of the waiting caller, so the operation writing to it must be finished or
// cancelled before that caller returns.
struct SourceQuery {
    std::vector<PulseAudioSource> found;
};

void collectSource(pa_context*, const pa_source_info* info, int endOfList, void* query)
{
    // Called once per source and once more with a non-zero end marker. The record is valid only
    // during this call, so it is converted here.
    if (endOfList == 0 && info != nullptr)
        static_cast<SourceQuery*>(query)->found.push_back(PulseAudioSource::from(*info));
}

struct TimeoutState {
    pa_threaded_mainloop* mainloop;
    bool expired = false;
};

void timeoutFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* state)
{
    auto* timeout = static_cast<TimeoutState*>(state);
    // Set before the signal, so the woken waitUntil sees why it woke.
    timeout->expired = true;
    pa_threaded_mainloop_signal(timeout->mainloop, 0);
}

AudioStatus statusOf(pa_context* context)
{
    const int error = context != nullptr ? pa_context_errno(context) : PA_ERR_INTERNAL;
    // A failure with no recorded error still yields a non-zero code, so it cannot pass for
    // success.
    return error != 0 ? error : PA_ERR_UNKNOWN;
}

} // namespace

PulseAudioConnection::Lock::Lock(PulseAudioConnection& connection) : mainloop_(connection.mainloop_)
{
    // Must not be taken on the main loop's own thread, where callbacks already run with the lock
    // held.
    pa_threaded_mainloop_lock(mainloop_);
}

PulseAudioConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(mainloop_);
}

PulseAudioConnection::PulseAudioConnection(std::optional<std::string> server)
    : server_(std::move(server)), mainloop_(pa_threaded_mainloop_new())
{
    if (mainloop_ == nullptr || pa_threaded_mainloop_start(mainloop_) < 0) {
        // Freed here because the destructor does not run when the constructor throws.
        if (mainloop_ != nullptr) pa_threaded_mainloop_free(mainloop_);
        throw std::runtime_error("PulseAudio main loop could not start");
    }
}

PulseAudioConnection::~PulseAudioConnection()
{
    {
        // Released before the loop is stopped: stopping joins the loop's thread, which may itself
        // need this lock to come to an end.
        const Lock lock(*this);
        dropContext();
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

AudioResult<pa_context*> PulseAudioConnection::context(const Lock& lock)
{
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) {
        return AudioResult<pa_context*>::success(context_);
    }
    // A failed or ended context cannot be connected again, so it is replaced. Pointers returned
    // earlier by this method become invalid.
    dropContext();
    return connect(lock);
}

AudioResult<pa_context*> PulseAudioConnection::connect(const Lock& lock)
{
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName);
    if (context_ == nullptr) return AudioResult<pa_context*>::failure(PA_ERR_INTERNAL);
    // Set before connecting, so that every state change wakes the wait below.
    pa_context_set_state_callback(context_, &PulseAudioConnection::contextStateChanged, this);
    // No server name means PulseAudio's own default. The flag keeps the library from starting a
    // daemon, so an absent server is an error.
    if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Read first, because dropContext releases the context that holds the error.
        const AudioStatus status = statusOf(context_);
        dropContext();
        return AudioResult<pa_context*>::failure(status);
    }
    // Connecting, authorizing and naming all count as good states, so the wait ends only on ready
    // or on failure.
    const auto settled = [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    const bool answered = waitUntil(lock, settled);
    if (!answered || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        const AudioStatus status = answered ? statusOf(context_) : PA_ERR_TIMEOUT;
        dropContext();
        return AudioResult<pa_context*>::failure(status);
    }
    pa_context_set_subscribe_callback(context_, &PulseAudioConnection::serverEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* subscription = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
        // Gives up only this reference; the request goes on and its reply is not awaited.
        pa_operation_unref(subscription);
    }
    refreshDefaultSource();
    // Set only now, so contextStateChanged reports no loss for a connection that failed on the way
    // up.
    wasReady_ = true;
    return AudioResult<pa_context*>::success(context_);
}

void PulseAudioConnection::dropContext()
{
    if (context_ == nullptr) return;
    // Callbacks go first: disconnecting changes the state, which would otherwise be announced to
    // listeners as a lost context.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    wasReady_ = false;
    // Makes the first answer of the next connection a starting value, not a change.
    defaultSource_.clear();
}

bool PulseAudioConnection::waitUntil(const Lock&, const std::function<bool()>& done)
{
    if (done()) return true;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    // The timer points at this local, so it must be freed before returning; otherwise timeoutFired
    // could write to a dead stack frame.
    TimeoutState timeout{.mainloop = mainloop_};
    struct timeval deadline {};
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(operationTimeout).count();
    pa_timeval_add(pa_gettimeofday(&deadline), static_cast<pa_usec_t>(microseconds));
    pa_time_event* timer = api->time_new(api, &deadline, &timeoutFired, &timeout);
    while (!done() && !timeout.expired) pa_threaded_mainloop_wait(mainloop_);
    api->time_free(timer);
    // Asks again rather than trusting the timeout flag: a result that arrives together with the
    // timeout still counts.
    return done();
}

void PulseAudioConnection::signal()
{
    pa_threaded_mainloop_signal(mainloop_, 0);
}

// Takes over the operation's reference and releases it on each path. A null operation means the
// request could not be issued, and the context's error tells why.
AudioStatus PulseAudioConnection::finish(const Lock& lock, pa_operation* operation)
{
    if (operation == nullptr) return statusOf(context_);
    // Setting this after the request was issued misses nothing, because the held lock keeps the
    // loop from handling the reply until the wait.
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* self) { static_cast<PulseAudioConnection*>(self)->signal(); }, this);
    const bool done =
        waitUntil(lock, [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // After cancelling, the reply callback no longer runs, so the caller's query on the stack can
    // go.
    if (!done) pa_operation_cancel(operation);
    // The state is read before the reference is released below.
    const bool succeeded = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    if (!done) return PA_ERR_TIMEOUT;
    return succeeded ? audioNoError : statusOf(context_);
}

AudioResult<std::vector<PulseAudioSource>> PulseAudioConnection::sources(const Lock& lock)
{
    const auto ready = context(lock);
    if (!ready.ok()) return AudioResult<std::vector<PulseAudioSource>>::failure(ready.status());
    SourceQuery query;
    const AudioStatus status = finish(lock, pa_context_get_source_info_list(ready.value(), &collectSource, &query));
    if (status != audioNoError) return AudioResult<std::vector<PulseAudioSource>>::failure(status);
    return AudioResult<std::vector<PulseAudioSource>>::success(std::move(query.found));
}

AudioResult<PulseAudioSource> PulseAudioConnection::source(const Lock& lock, std::uint32_t index)
{
    const auto ready = context(lock);
    if (!ready.ok()) return AudioResult<PulseAudioSource>::failure(ready.status());
    SourceQuery query;
    const AudioStatus status =
        finish(lock, pa_context_get_source_info_by_index(ready.value(), index, &collectSource, &query));
    if (status != audioNoError) return AudioResult<PulseAudioSource>::failure(status);
    // An operation can complete without delivering a record, as for an index the server does not
    // know, so the empty result is checked separately.
    if (query.found.empty()) return AudioResult<PulseAudioSource>::failure(PA_ERR_NOENTITY);
    return AudioResult<PulseAudioSource>::success(std::move(query.found.front()));
}

AudioResult<PulseAudioSource> PulseAudioConnection::source(const Lock& lock, const std::string& name)
{
    const auto ready = context(lock);
    if (!ready.ok()) return AudioResult<PulseAudioSource>::failure(ready.status());
    SourceQuery query;
    const AudioStatus status =
        finish(lock, pa_context_get_source_info_by_name(ready.value(), name.c_str(), &collectSource, &query));
    if (status != audioNoError) return AudioResult<PulseAudioSource>::failure(status);
    if (query.found.empty()) return AudioResult<PulseAudioSource>::failure(PA_ERR_NOENTITY);
    return AudioResult<PulseAudioSource>::success(std::move(query.found.front()));
}

AudioStatus PulseAudioConnection::setDefaultSource(const Lock& lock, const std::string& name)
{
    const auto ready = context(lock);
    if (!ready.ok()) return ready.status();
    return finish(lock, pa_context_set_default_source(ready.value(), name.c_str(), nullptr, nullptr));
}

std::uint64_t PulseAudioConnection::addListener(const Lock&, Listener listener)
{
    listeners_.emplace(nextListener_, std::move(listener));
    // Tokens count up and are not reused, so an old token cannot remove a newer listener.
    return nextListener_++;
}

void PulseAudioConnection::removeListener(const Lock&, std::uint64_t token)
{
    // With the lock held no callback is running, so the listener is not called again once this
    // returns.
    listeners_.erase(token);
}

void PulseAudioConnection::notify(const Event& event)
{
    // Runs over the live collection, so a listener must not add or remove listeners while being
    // called.
    for (const auto& [token, listener] : listeners_) listener(event);
}

void PulseAudioConnection::refreshDefaultSource()
{
    // The answer comes later on the loop's thread. Waiting for it is not possible here, since
    // serverEvent calls this on that same thread.
    const auto answer = [](pa_context*, const pa_server_info* info, void* self) {
        auto* connection = static_cast<PulseAudioConnection*>(self);
        const std::string current =
            info != nullptr && info->default_source_name != nullptr ? info->default_source_name : "";
        // The first name is only recorded. After that, going from one name to another, or to none,
        // counts as a change.
        const bool changed = !connection->defaultSource_.empty() && current != connection->defaultSource_;
        connection->defaultSource_ = current;
        if (changed) connection->notify({.kind = Event::Kind::defaultSourceChanged});
    };
    if (pa_operation* operation = pa_context_get_server_info(context_, answer, this)) pa_operation_unref(operation);
}

void PulseAudioConnection::contextStateChanged(pa_context* context, void* self)
{
    auto* connection = static_cast<PulseAudioConnection*>(self);
    // Wakes connect, which is waiting for the state to settle.
    connection->signal();
    // A connection that never came up is reported by `context` itself.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && context == connection->context_ &&
        connection->wasReady_) {
        // The dead context stays in context_ until the next call to context replaces it.
        connection->notify({.kind = Event::Kind::contextLost});
    }
}

void PulseAudioConnection::serverEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self)
{
    auto* connection = static_cast<PulseAudioConnection*>(self);
    // One value packs what changed and how it changed; the masks separate the two.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // The event does not say what changed on the server, so the default source is asked for
        // again and compared.
        connection->refreshDefaultSource();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // New and altered sources raise no event here; only a removal does.
        connection->notify({.kind = Event::Kind::sourceRemoved, .index = index});
    }
}

} // namespace platform
