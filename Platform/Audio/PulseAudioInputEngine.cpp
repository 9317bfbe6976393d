/*
 * Records from a PulseAudio stream and cuts what arrives into buffers of the tap's size. Control
 * calls take the connection's lock and open, cork or close the stream; the server's callbacks run
 * on the main-loop thread with that lock held, fill `partial` and post full buffers to the tap
 * queue. A stream is opened once there is both a tap and a start, in either order. When a running
 * capture is lost, lose() clears the run state and posts a configuration change, and the owner has
 * to call start() again.
 */
#include "Platform/Audio/PulseAudioInputEngine.hpp"

#include "Platform/Audio/PulseAudioConnection.hpp"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

using Lock = PulseAudioConnection::Lock;

constexpr const char* streamName = "Microphone";

AudioEngineError engineError(AudioStatus status)
{
    // Just the code is translated for a busy device; the message still carries the server's own
    // wording.
    const std::int32_t code = status == PA_ERR_BUSY ? AudioEngineError::cannotStartRecording : status;
    return AudioEngineError(code, std::string("PulseAudio: ") + pa_strerror(status));
}

std::optional<AudioEngineError> checkTap(std::uint32_t bus, std::uint32_t frameCount, const AVAudioFormat& format)
{
    if (bus != AudioInputEngine::inputBus) return AudioEngineError(PA_ERR_INVALID, "PulseAudio: no such bus");
    if (frameCount == 0)
        return AudioEngineError(PA_ERR_INVALID, "PulseAudio: a tap needs at least one frame per buffer");
    // The stream's sample spec holds a whole-number rate, so 44100.5 is refused because it would
    // be cut to 44100. The upper limit is tested before the cast, since converting a double too
    // large for 32 bits is undefined.
    const bool deliverable =
        format.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 && format.channelCount() <= PA_CHANNELS_MAX &&
        format.sampleRate() <= PA_RATE_MAX &&
        format.sampleRate() == static_cast<double>(static_cast<std::uint32_t>(format.sampleRate()));
    if (!deliverable) {
        return AudioEngineError(PA_ERR_NOTSUPPORTED,
                                "PulseAudio: the tap format " + format.description() + " cannot be delivered");
    }
    return std::nullopt;
}

} // namespace

// Its address is handed to the stream callbacks and the connection's listener, so it has to stay
// in place until both are unhooked, which the engine's destructor does.
struct PulseAudioInputEngine::State {
    struct Tap {
        std::uint32_t frameCount = 0;
        AVAudioFormat format;
    };

    PulseAudioConnection& connection;
    NotificationCenter& center;
    AudioTapQueue& tapQueue;
    AudioInputEngine& engine;
    std::uint64_t listenerToken = 0;

    // Survives stop(), so a later start() opens a stream for the same tap.
    std::optional<Tap> tap;
    // Stays true during a pause; isRunning() combines it with `paused`.
    bool running = false;
    bool paused = false;
    // Changes together with `pinnedName`: the ID is matched against removal events, while the name
    // is what a stream connects to. With noAudioDevice the engine follows the server's default.
    AudioDeviceID pinned = noAudioDevice;
    std::string pinnedName;
    // The server let the last format query time out: it is hung, not switching devices.
    bool formatQueryTimedOut = false;
    pa_stream* stream = nullptr;
    bool streamLost = false;
    // The tap buffer being filled.
    std::shared_ptr<AVAudioPCMBuffer> partial;

    void postConfigurationChange()
    {
        center.post(std::string(AudioInputEngine::configurationChangeNotification), &engine);
    }

    // Needs a tap and no open stream. Waits until the server accepts or refuses the stream; on
    // failure `stream` is null again.
    std::optional<AudioEngineError> openStream(const Lock& lock, pa_context* context)
    {
        const AVAudioFormat& format = tap->format;
        const pa_sample_spec sampleFormat{.format = PA_SAMPLE_FLOAT32NE,
                                          .rate = static_cast<std::uint32_t>(format.sampleRate()),
                                          .channels = static_cast<std::uint8_t>(format.channelCount())};
        pa_channel_map map;
        // Extending the default map works for channel counts that have no standard layout, where
        // the plain default would fail.
        pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
        stream = pa_stream_new(context, streamName, &sampleFormat, &map);
        if (stream == nullptr) return engineError(pa_context_errno(context));
        streamLost = false;
        pa_stream_set_state_callback(stream, &State::streamStateChanged, this);
        pa_stream_set_read_callback(stream, &State::streamReadable, this);
        pa_stream_set_moved_callback(stream, &State::streamMoved, this);
        // The fragment size is in bytes: 1024 frames of stereo float are 1024 * 8 = 8192. It is a
        // request, and append() copes with other sizes.
        const std::uint32_t fragment = tap->frameCount * static_cast<std::uint32_t>(pa_frame_size(&sampleFormat));
        // -1 leaves a value to the server; of these fields, a recording stream uses `maxlength`
        // and `fragsize`.
        const pa_buffer_attr attributes{.maxlength = static_cast<std::uint32_t>(-1),
                                        .tlength = static_cast<std::uint32_t>(-1),
                                        .prebuf = static_cast<std::uint32_t>(-1),
                                        .minreq = static_cast<std::uint32_t>(-1),
                                        .fragsize = fragment};
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                          (pinned != noAudioDevice ? PA_STREAM_DONT_MOVE : 0));
        // A null device name makes the server pick its default source.
        const char* device = pinned != noAudioDevice ? pinnedName.c_str() : nullptr;
        if (pa_stream_connect_record(stream, device, &attributes, flags) < 0) {
            // Read before closing, since the calls made there can overwrite the context's last
            // error.
            const AudioStatus status = pa_context_errno(context);
            closeStream();
            return engineError(status);
        }
        // The wait releases the lock, so callbacks run meanwhile. It also ends when the stream
        // fails, which keeps a refusal from lasting until the timeout.
        const bool settled = connection.waitUntil(lock, [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
            const AudioStatus status = settled ? pa_context_errno(context) : PA_ERR_TIMEOUT;
            closeStream();
            // A stream can end without an error set on the context; the fallback keeps that from
            // being reported as status 0, which means success.
            return engineError(status != 0 ? status : PA_ERR_UNKNOWN);
        }
        partial.reset();
        return std::nullopt;
    }

    // Does nothing without a stream, so callers need not check. A partly filled buffer is
    // discarded: with 300 of 1024 frames gathered, those 300 do not reach the tap.
    void closeStream()
    {
        if (stream == nullptr) return;
        // The callbacks go first: disconnecting changes the stream's state, and with `running`
        // still true that would look like a lost capture and call lose().
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        partial.reset();
    }

    // Capture ended under the engine: the owner is told and repairs.
    void lose()
    {
        // A dead server can show up both as a failed stream and as contextLost; whichever comes
        // first sets this flag and clears `running`, so the change is posted once.
        if (streamLost) return;
        streamLost = true;
        running = false;
        paused = false;
        // Dropping the pin makes the next start() open the default source. The stream itself is
        // kept here, as this may run inside its own callback; a later closeStream() frees it.
        pinned = noAudioDevice;
        pinnedName.clear();
        connection.signal();
        postConfigurationChange();
    }

    // Spreads interleaved samples over as many tap buffers as they need. With 1024-frame buffers,
    // 200 frames already filled and 1500 arriving, 824 complete the current buffer, which is
    // posted, and 676 start the next.
    void append(const float* samples, std::size_t frames)
    {
        const AVAudioFormat& format = tap->format;
        const std::uint32_t channels = format.channelCount();
        std::size_t done = 0;
        while (done < frames) {
            if (!partial) {
                partial = AVAudioPCMBuffer::make(format, tap->frameCount);
                if (!partial) return;
            }
            const std::size_t filled = partial->frameLength();
            const std::size_t count = std::min<std::size_t>(frames - done, tap->frameCount - filled);
            for (std::uint32_t c = 0; c < channels; ++c) {
                const auto target = partial->floatChannelData(format.isInterleaved() ? 0 : c);
                for (std::size_t f = 0; f < count; ++f) {
                    const float sample = samples != nullptr ? samples[(done + f) * channels + c] : 0.0f;
                    // The input is interleaved, the target may not be. For stereo, frame 3 of
                    // channel 1 is read from samples[7] and goes to index filled + 3 of channel
                    // 1's own array, or to (filled + 3) * 2 + 1 of the single interleaved one.
                    const std::size_t at = format.isInterleaved() ? (filled + f) * channels + c : filled + f;
                    target[at] = sample;
                }
            }
            partial->setFrameLength(static_cast<std::uint32_t>(filled + count));
            done += count;
            if (partial->frameLength() == tap->frameCount) {
                tapQueue.post(std::move(partial));
                // Leaves `partial` empty whatever post() did with its argument, so the next pass
                // makes a new buffer and does not write into one already posted.
                partial.reset();
            }
        }
    }

    static void streamReadable(pa_stream* stream, std::size_t, void* self)
    {
        auto* state = static_cast<State*>(self);
        const std::size_t frameBytes = pa_frame_size(pa_stream_get_sample_spec(stream));
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means the stream's buffer is empty, and then there is nothing to drop. A
            // hole has a null pointer but a nonzero size.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data) is audio the server lost: silence keeps the timeline whole.
            if (state->tap && !state->paused) state->append(static_cast<const float*>(data), bytes / frameBytes);
            // Each fragment peeked at has to be dropped, holes and audio ignored during a pause
            // included; otherwise the next peek returns the same one.
            pa_stream_drop(stream);
        }
    }

    static void streamStateChanged(pa_stream* stream, void* self)
    {
        auto* state = static_cast<State*>(self);
        // Wakes openStream(), whose wait checks this state. During a first start() `running` is
        // still false, so a refused stream is returned as an error and not posted as a loss.
        state->connection.signal();
        const pa_stream_state_t current = pa_stream_get_state(stream);
        if (!PA_STREAM_IS_GOOD(current) && state->running) state->lose();
    }

    static void streamMoved(pa_stream*, void* self) { static_cast<State*>(self)->postConfigurationChange(); }

    // Covers changes while no stream is open to report them, such as the default moving or the
    // pinned source vanishing while stopped, and the loss of the server during capture.
    void serverEvent(const PulseAudioConnection::Event& event)
    {
        using Kind = PulseAudioConnection::Event::Kind;
        switch (event.kind) {
        case Kind::defaultSourceChanged:
            // A running stream on the default is moved by the server and reports it itself.
            if (pinned == noAudioDevice && stream == nullptr) postConfigurationChange();
            break;
        case Kind::sourceRemoved:
            if (pinned != noAudioDevice && event.index == PulseAudioSource::indexOf(pinned) && stream == nullptr) {
                pinned = noAudioDevice;
                pinnedName.clear();
                postConfigurationChange();
            }
            break;
        case Kind::contextLost:
            if (stream != nullptr && running) lose();
            break;
        }
    }
};

// State refers to the connection and the tap queue, so `connection_` and `tapQueue_` have to stay
// declared before `state_`.
PulseAudioInputEngine::PulseAudioInputEngine(std::shared_ptr<PulseAudioConnection> connection,
                                             NotificationCenter& center)
    : connection_(std::move(connection)),
      state_(std::make_unique<State>(
          State{.connection = *connection_, .center = center, .tapQueue = tapQueue_, .engine = *this}))
{
    const Lock lock(*connection_);
    state_->listenerToken = connection_->addListener(
        lock, [state = state_.get()](const PulseAudioConnection::Event& event) { state->serverEvent(event); });
}

PulseAudioInputEngine::~PulseAudioInputEngine()
{
    {
        // Callbacks run with this lock held, so none is under way here, and once the listener and
        // the stream are gone none can reach State again.
        const Lock lock(*connection_);
        connection_->removeListener(lock, state_->listenerToken);
        state_->closeStream();
    }
    tapQueue_.setBlock(nullptr);
}

std::optional<AVAudioFormat> PulseAudioInputEngine::inputFormat(std::uint32_t bus)
{
    if (bus != inputBus) return std::nullopt;
    const Lock lock(*connection_);
    const std::string name =
        state_->pinned != noAudioDevice ? state_->pinnedName : PulseAudioConnection::defaultSourceName;
    const auto source = connection_->source(lock, name);
    // Rewritten by each query, so a later answer or a different failure clears the timeout that
    // inputError() reports.
    state_->formatQueryTimedOut = !source.ok() && source.status() == PA_ERR_TIMEOUT;
    if (!source.ok()) return std::nullopt;
    return AVAudioFormat::standard(source.value().sampleRate, source.value().channels);
}

// Explains a missing inputFormat(): first a connection that cannot be made, then a query that
// timed out. No error means the server is reachable, so the format may just be missing for the
// moment.
std::optional<AudioEngineError> PulseAudioInputEngine::inputError(std::uint32_t)
{
    const Lock lock(*connection_);
    const auto context = connection_->context(lock);
    if (!context.ok()) return engineError(context.status());
    if (state_->formatQueryTimedOut) return engineError(PA_ERR_TIMEOUT);
    return std::nullopt;
}

std::optional<AudioEngineError> PulseAudioInputEngine::installTap(std::uint32_t bus, std::uint32_t frameCount,
                                                                  const AVAudioFormat& format, TapBlock block)
{
    if (auto error = checkTap(bus, frameCount, format)) return error;
    {
        const Lock lock(*connection_);
        if (state_->tap) return AudioEngineError(PA_ERR_EXIST, "PulseAudio: the bus already has a tap");
    }
    // Set before a stream can open, so the first buffer posted finds its block.
    tapQueue_.setBlock(std::move(block));
    const Lock lock(*connection_);
    state_->tap = State::Tap{.frameCount = frameCount, .format = format};
    // While stopped or paused the tap is just stored, and start() opens the stream.
    if (!state_->running || state_->paused) return std::nullopt;
    const auto context = connection_->context(lock);
    std::optional<AudioEngineError> error =
        context.ok() ? state_->openStream(lock, context.value()) : engineError(context.status());
    // Without this, the next installTap() would be refused because a tap exists.
    if (error) state_->tap.reset();
    return error;
}

// Leaves `running` as it is, so a tap installed later starts capturing at once.
void PulseAudioInputEngine::removeTap(std::uint32_t bus)
{
    if (bus != inputBus) return;
    {
        const Lock lock(*connection_);
        state_->closeStream();
        state_->tap.reset();
    }
    tapQueue_.setBlock(nullptr);
}

void PulseAudioInputEngine::prepare()
{
    const Lock lock(*connection_);
    // The result can be ignored: start() asks for the context again and reports the failure.
    connection_->context(lock);
}

std::optional<AudioEngineError> PulseAudioInputEngine::start()
{
    const Lock lock(*connection_);
    const auto context = connection_->context(lock);
    if (!context.ok()) {
        state_->closeStream();
        state_->running = false;
        return engineError(context.status());
    }
    if (state_->running && !state_->paused) return std::nullopt;
    // A paused stream is resumed in place, so a buffer partly filled before the pause is completed
    // afterwards. Anything else gets a new stream below.
    if (state_->stream != nullptr && state_->paused && !state_->streamLost) {
        const AudioStatus status = connection_->finish(lock, pa_stream_cork(state_->stream, 0, nullptr, nullptr));
        if (status != audioNoError) return engineError(status);
        state_->paused = false;
        return std::nullopt;
    }
    // Releases a stream that lose() left behind, since openStream() overwrites the pointer.
    state_->closeStream();
    // Without a tap the engine counts as running with no stream; installTap() then opens one.
    if (state_->tap) {
        if (auto error = state_->openStream(lock, context.value())) return error;
    }
    state_->running = true;
    state_->paused = false;
    return std::nullopt;
}

void PulseAudioInputEngine::pause()
{
    const Lock lock(*connection_);
    if (!state_->running || state_->paused) return;
    // The result is not needed: once `paused` is set, streamReadable() discards whatever still
    // arrives.
    if (state_->stream != nullptr) connection_->finish(lock, pa_stream_cork(state_->stream, 1, nullptr, nullptr));
    state_->paused = true;
}

void PulseAudioInputEngine::stop()
{
    {
        const Lock lock(*connection_);
        state_->closeStream();
        state_->running = false;
        state_->paused = false;
    }
    // Comes after the stream is closed, since until then callbacks could post more buffers.
    tapQueue_.clear();
}

void PulseAudioInputEngine::reset()
{
    stop();
}

bool PulseAudioInputEngine::isRunning() const
{
    const Lock lock(*connection_);
    return state_->running && !state_->paused;
}

AudioResult<AudioDeviceID> PulseAudioInputEngine::inputDevice()
{
    const Lock lock(*connection_);
    if (state_->pinned != noAudioDevice) return AudioResult<AudioDeviceID>::success(state_->pinned);
    // An open stream knows which source it is really on, which is asked before the server's
    // current default.
    if (state_->stream != nullptr && !state_->streamLost) {
        const std::uint32_t index = pa_stream_get_device_index(state_->stream);
        if (index != PA_INVALID_INDEX)
            return AudioResult<AudioDeviceID>::success(PulseAudioSource{.index = index}.deviceID());
    }
    const auto source = connection_->source(lock, std::string(PulseAudioConnection::defaultSourceName));
    if (!source.ok()) return AudioResult<AudioDeviceID>::failure(source.status());
    return AudioResult<AudioDeviceID>::success(source.value().deviceID());
}

AudioStatus PulseAudioInputEngine::setInputDevice(AudioDeviceID device)
{
    const Lock lock(*connection_);
    if (device == noAudioDevice) {
        state_->pinned = noAudioDevice;
        state_->pinnedName.clear();
    } else {
        // Looked up before anything changes, so an unknown device leaves the earlier choice and a
        // running capture untouched.
        const auto source = connection_->source(lock, PulseAudioSource::indexOf(device));
        if (!source.ok()) return source.status();
        state_->pinned = device;
        state_->pinnedName = source.value().name;
    }
    // Without a running stream the choice is just stored; the next openStream() uses it.
    if (state_->stream == nullptr || !state_->running) return audioNoError;
    // A running capture moves over at once.
    state_->closeStream();
    const auto context = connection_->context(lock);
    if (!context.ok()) return context.status();
    if (const auto error = state_->openStream(lock, context.value())) {
        // The old stream is already closed, so the engine counts as stopped and a later start()
        // tries the chosen device again.
        state_->running = false;
        return error->code();
    }
    return audioNoError;
}

} // namespace platform
