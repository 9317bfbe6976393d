#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace platform {

// Where spawnNamed() reports a detached task's failure. While a sink is alive, reports go to the
// most recently made one; with none alive, each report is one line "[Task] <name> failed: <what>"
// on standard error, which the application's log file receives. Safe from any thread.
class DetachedFailureSink {
public:
    using Handler = std::function<void(std::string_view taskName, const std::exception_ptr& error)>;

    explicit DetachedFailureSink(Handler handler);
    ~DetachedFailureSink();
    DetachedFailureSink(const DetachedFailureSink&) = delete;
    DetachedFailureSink& operator=(const DetachedFailureSink&) = delete;

    // Hands the failure to the sink in force (never throws: a throwing handler is ignored).
    static void report(std::string_view taskName, const std::exception_ptr& error) noexcept;

private:
    Handler handler_;
    DetachedFailureSink* previous_;
};

} // namespace platform
