/*
 * Keeps the live sinks as a stack linked through previous_, its top guarded by one mutex. Sinks
 * must end in reverse order of creation, because the destructor puts back previous_ without
 * looking at what is on top.
 */
#include "Platform/Runtime/DetachedFailureSink.hpp"

#include "Platform/Runtime/ErrorDescription.hpp"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

DetachedFailureSink*& currentSink()
{
    static DetachedFailureSink* sink = nullptr;
    return sink;
}

} // namespace

DetachedFailureSink::DetachedFailureSink(Handler handler) : handler_(std::move(handler))
{
    const std::lock_guard lock(sinkMutex());
    previous_ = std::exchange(currentSink(), this);
}

DetachedFailureSink::~DetachedFailureSink()
{
    const std::lock_guard lock(sinkMutex());
    currentSink() = previous_;
}

void DetachedFailureSink::report(std::string_view taskName, const std::exception_ptr& error) noexcept
{
    // Copied under the lock but called after it is released: a handler that reports again or makes
    // a sink would otherwise deadlock on the mutex.
    Handler handler;
    {
        const std::lock_guard lock(sinkMutex());
        if (currentSink() != nullptr) {
            handler = currentSink()->handler_;
        }
    }
    try {
        if (handler) {
            handler(taskName, error);
            return;
        }
        const std::string line = "[Task] " + std::string(taskName) + " failed: " + describe(error) + "\n";
        std::fputs(line.c_str(), stderr);
    } catch (...) {
    }
}

} // namespace platform
