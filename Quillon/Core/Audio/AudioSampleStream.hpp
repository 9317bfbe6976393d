#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Task.hpp"

namespace quillon {

// The listening end of a stream of 16 kHz sample arrays that a recording hands over buffer by
// buffer. Buffering is unbounded, so the producer (a capture thread) never waits for the
// listener. Dropping the listening end ends the stream.
class AudioSampleStream {
public:
    // The producing end: copyable, usable from any thread.
    class Continuation {
    public:
        // Queues `samples` for the listener; false, dropping them, once the stream has ended.
        bool yield(std::vector<float> samples) const;
        // Ends the stream: the listener still gets the queued arrays, then the end, or `error`
        // when one is given. Calls after the end do nothing.
        void finish(std::exception_ptr error = nullptr) const;
        // `handler` runs once, on the thread that ends the stream (finish, or the listening end
        // going away); at once when the stream has already ended. Replaces an earlier handler.
        void onTermination(std::function<void()> handler) const;

    private:
        friend class AudioSampleStream;
        struct State;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<AudioSampleStream, Continuation> make();

    AudioSampleStream(AudioSampleStream&& other) noexcept = default;
    AudioSampleStream& operator=(AudioSampleStream&& other) noexcept;
    ~AudioSampleStream();
    AudioSampleStream(const AudioSampleStream&) = delete;
    AudioSampleStream& operator=(const AudioSampleStream&) = delete;

    // The next array, oldest first; none once the stream has finished without an error. Throws
    // the error it finished with, and platform::CancellationError when the awaiting task is
    // cancelled (the stream goes on). One listener awaits at a time; the stream must outlive it.
    platform::Task<std::optional<std::vector<float>>> next();

private:
    explicit AudioSampleStream(std::shared_ptr<Continuation::State> state) : state_(std::move(state)) {}
    void terminate();

    std::shared_ptr<Continuation::State> state_;
};

} // namespace quillon
