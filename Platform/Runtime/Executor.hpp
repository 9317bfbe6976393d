#pragma once

#include <functional>

namespace platform {

// Runs posted work somewhere: a thread, a queue, a test loop.
class Executor {
public:
    using Work = std::function<void()>;

    virtual ~Executor() = default;
    virtual void post(Work work) = 0;
};

} // namespace platform
