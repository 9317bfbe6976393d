#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "Platform/Foundation/Logger.hpp"

namespace platform {

// An open or ended interval; copies share the ended flag.
struct SignpostIntervalState {
    std::uint64_t identifier = 0;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// Marks intervals in the log of its logger, for tracing. Events are written at debug level as
// "[Signpost] begin|end <name> #<id>" (and the end's message, when any), only while signposts
// are enabled (off by default, as a trace is rarely being taken).
class Signposter {
public:
    explicit Signposter(Logger logger);

    static void setEnabled(bool enabled);
    static bool isEnabled();

    SignpostIntervalState beginInterval(std::string_view name) const;
    // A second end of the same interval is reported in the event, "[Error] Interval already ended".
    void endInterval(std::string_view name, const SignpostIntervalState& state) const;

private:
    Logger logger_;
};

} // namespace platform
