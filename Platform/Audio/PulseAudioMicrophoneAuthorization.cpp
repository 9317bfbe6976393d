#include "Platform/Audio/PulseAudioMicrophoneAuthorization.hpp"

#include "Platform/Audio/SpeechSampleRate.hpp"
#include "Platform/Runtime/RunBlocking.hpp"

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

    // Whether the server let the stream become ready.
    bool opens(const Lock& lock)
    {
        if (stream_ == nullptr || pa_stream_connect_record(stream_, nullptr, nullptr, PA_STREAM_START_CORKED) < 0) {
            return false;
        }
        connection_.waitUntil(lock, [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        return pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

private:
    static void stateChanged(pa_stream*, void* connection) { static_cast<PulseAudioConnection*>(connection)->signal(); }

    PulseAudioConnection& connection_;
    pa_stream* stream_ = nullptr;
};

bool isRefusal(AudioStatus status)
{
    return status == PA_ERR_ACCESS || status == PA_ERR_AUTHKEY;
}

} // namespace

PulseAudioMicrophoneAuthorization::PulseAudioMicrophoneAuthorization(std::shared_ptr<PulseAudioConnection> connection,
                                                                     Executor& blockingPool)
    : connection_(std::move(connection)), blockingPool_(blockingPool)
{
}

MicrophoneAuthorization::Status PulseAudioMicrophoneAuthorization::status() const
{
    const Lock lock(*connection_);
    const AudioResult<pa_context*> context = connection_->context(lock);
    if (!context.ok()) {
        return isRefusal(context.status()) ? Status::denied : Status::notDetermined;
    }
    ProbeStream stream(*connection_, context.value());
    return stream.opens(lock) ? Status::authorized : Status::denied;
}

Task<bool> PulseAudioMicrophoneAuthorization::requestAccess()
{
    auto probe = [connection = connection_, &pool = blockingPool_] {
        return PulseAudioMicrophoneAuthorization(connection, pool).status() == Status::authorized;
    };
    auto probing = runBlocking(blockingPool_, std::move(probe));
    co_return co_await std::move(probing);
}

} // namespace platform
