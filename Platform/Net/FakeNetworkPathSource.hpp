#pragma once

#include <mutex>

#include "Platform/Net/NetworkPathSource.hpp"

namespace platform {

// A path source that a test drives: each deliver() reports one update on the calling thread, the
// way the real source reports on its own thread.
class FakeNetworkPathSource final : public NetworkPathSource {
public:
    void start(Handler handler) override;
    void stop() override;

    // Reports `satisfied` to the handler when started; nothing otherwise.
    void deliver(bool satisfied);
    bool isStarted() const;

private:
    mutable std::mutex mutex_;
    Handler handler_;
};

} // namespace platform
