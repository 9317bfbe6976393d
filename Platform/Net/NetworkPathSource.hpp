#pragma once

#include <functional>

namespace platform {

// Where the online state comes from: reports whether the machine has a usable network path.
class NetworkPathSource {
public:
    // Called with whether the current path is usable; updates arrive one at a time, in order.
    using Handler = std::function<void(bool satisfied)>;

    virtual ~NetworkPathSource() = default;

    // Starts reporting to `handler`: first the current state, then every time the network may
    // have changed (a report may repeat the previous state). Call once.
    virtual void start(Handler handler) = 0;
    // Stops reporting; once it returns the handler is not running and will not run again. Never
    // call it from inside the handler.
    virtual void stop() = 0;
};

} // namespace platform
