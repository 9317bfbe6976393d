#pragma once

#include "Platform/Audio/AudioResult.hpp"
#include "Platform/Audio/AudioStatus.hpp"
#include "Platform/Audio/PulseAudioSource.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One client connection to a PulseAudio server (PipeWire's included) on a threaded main loop of
// its own, shared by the PulseAudio engine and hardware. The context is made on first use; a
// failed one (server gone) is replaced by a new one on the next use. With no server every call
// fails at once ("Connection refused"); an unresponsive server fails after `operationTimeout`.
// Statuses are PulseAudio error numbers.
class PulseAudioConnection {
public:
    static constexpr std::chrono::seconds operationTimeout{3};
    // Names whatever source is the server's default at the time of the call.
    static constexpr const char* defaultSourceName = "@DEFAULT_SOURCE@";

    // Holds the main loop's lock: every call below and every use of the context needs it.
    class Lock {
    public:
        explicit Lock(PulseAudioConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // What listeners hear, on the main-loop thread with the lock held.
    struct Event {
        enum class Kind { defaultSourceChanged, sourceRemoved, contextLost };
        Kind kind = Kind::defaultSourceChanged;
        std::uint32_t index = PA_INVALID_INDEX; // the source removed
    };
    using Listener = std::function<void(const Event&)>;

    // `server`: a PulseAudio server string ("unix:/run/user/1000/pulse/native"); none for the
    // usual lookup (PULSE_SERVER, then the user's runtime directory). Never starts a server.
    explicit PulseAudioConnection(std::optional<std::string> server = std::nullopt);
    ~PulseAudioConnection();
    PulseAudioConnection(const PulseAudioConnection&) = delete;
    PulseAudioConnection& operator=(const PulseAudioConnection&) = delete;

    // A ready context, connecting first when there is none or the last one failed.
    AudioResult<pa_context*> context(const Lock& lock);
    // Waits with the lock held (released while waiting) until `done()` holds; false after
    // `operationTimeout`. Callbacks that change what `done` reads call `signal()`.
    bool waitUntil(const Lock& lock, const std::function<bool()>& done);
    void signal();
    // Waits for `operation` (taken over; null counts as failed) and frees it; the status of a
    // failed or timed-out operation.
    AudioStatus finish(const Lock& lock, pa_operation* operation);

    AudioResult<std::vector<PulseAudioSource>> sources(const Lock& lock);
    AudioResult<PulseAudioSource> source(const Lock& lock, std::uint32_t index);
    // `name` may be "@DEFAULT_SOURCE@".
    AudioResult<PulseAudioSource> source(const Lock& lock, const std::string& name);
    AudioStatus setDefaultSource(const Lock& lock, const std::string& name);

    std::uint64_t addListener(const Lock& lock, Listener listener);
    void removeListener(const Lock& lock, std::uint64_t token);

private:
    AudioResult<pa_context*> connect(const Lock& lock);
    void dropContext();
    void notify(const Event& event);
    void refreshDefaultSource();
    static void contextStateChanged(pa_context* context, void* self);
    static void serverEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);

    std::optional<std::string> server_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool wasReady_ = false;
    std::string defaultSource_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextListener_ = 1;
};

} // namespace platform
