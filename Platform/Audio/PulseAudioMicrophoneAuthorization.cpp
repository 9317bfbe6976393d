#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Runtime/RunBlocking.hpp"

#include <optional>

namespace platform {
namespace {

using Lock = PulseAudioConnection::Lock;
using Status = MicrophoneAuthorization::Status;

constexpr const char* probeStreamName = "Microphone access check";

// One paused capture stream on the default source, closed when the probe ends.
class ProbeStream {
public:
    ProbeStream(PulseAudioConnection& connection, pa_context* context) : connection_(connection)
    {
        const pa_sample_spec format{.format = PA_SAMPLE_FLOAT32NE, .rate = platform::speechSampleRate, .channels = 1};
        stream_ = pa_stream_new(context, probeStreamName, &format, nullptr);
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, &ProbeStream::stateChanged, &connection_);
        }
    }
    ~ProbeStream()
    {
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    ProbeStream(const ProbeStream&) = delete;
    ProbeStream& operator=(const ProbeStream&) = delete;

    // The server's answer: authorized when the stream became ready, denied when the server refused
    // it, unavailable when the server did not answer in time; none when the connection broke
    // meanwhile, which says nothing of access.
    std::optional<Status> answer(const Lock& lock, pa_context* context)
    {
        if (stream_ == nullptr || pa_stream_connect_record(stream_, nullptr, nullptr, PA_STREAM_START_CORKED) < 0) {
            return connectionBroke(context) ? std::nullopt : std::optional(Status::denied);
        }
        const bool answered = connection_.waitUntil(lock, [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!answered) return Status::unavailable;
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) return Status::authorized;
        return connectionBroke(context) ? std::nullopt : std::optional(Status::denied);
    }

private:
    static bool connectionBroke(pa_context* context) { return pa_context_get_state(context) != PA_CONTEXT_READY; }
    static void stateChanged(pa_stream*, void* connection) { static_cast<PulseAudioConnection*>(connection)->signal(); }

    PulseAudioConnection& connection_;
    pa_stream* stream_ = nullptr;
};

bool isRefusal(AudioStatus status)
{
    return status == PA_ERR_ACCESS || status == PA_ERR_AUTHKEY;
}

// One probe on the connection's current context; none when that context broke during it. No
// connection is no answer about access, unless the server refused this client.
std::optional<Status> probe(PulseAudioConnection& connection, const Lock& lock)
{
    const AudioResult<pa_context*> context = connection.context(lock);
    if (!context.ok()) {
        return isRefusal(context.status()) ? Status::denied : Status::unavailable;
    }
    ProbeStream stream(connection, context.value());
    return stream.answer(lock, context.value());
}

// What the server says now; blocks while it answers.
Status askServer(PulseAudioConnection& connection)
{
    const Lock lock(connection);
    // A server that went away since the last call is only noticed by the probe itself; the second
    // probe runs on a fresh connection and finds the server gone.
    if (const std::optional<Status> found = probe(connection, lock)) return *found;
    return probe(connection, lock).value_or(Status::unavailable);
}

} // namespace

PulseAudioMicrophoneAuthorization::PulseAudioMicrophoneAuthorization(std::shared_ptr<PulseAudioConnection> connection,
                                                                     Executor& blockingPool)
    : connection_(std::move(connection)), blockingPool_(blockingPool)
{
}

MicrophoneAuthorization::Status PulseAudioMicrophoneAuthorization::status() const
{
    return known_.load();
}

Task<MicrophoneAuthorization::Status> PulseAudioMicrophoneAuthorization::refresh()
{
    auto asking = runBlocking(blockingPool_, [connection = connection_] { return askServer(*connection); });
    const Status answer = co_await std::move(asking);
    known_.store(answer);
    co_return answer;
}

Task<bool> PulseAudioMicrophoneAuthorization::requestAccess()
{
    auto asking = refresh();
    co_return co_await std::move(asking) == Status::authorized;
}

} // namespace platform
