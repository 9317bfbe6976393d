/*
 * Writes the begin and end of named intervals to a logger while a process-wide switch is on;
 * beginInterval returns the state that endInterval needs to pair the two events.
 */
#include "Platform/Foundation/Signposter.hpp"

namespace platform {

namespace {

std::atomic<bool> signpostsEnabled{false};
std::atomic<std::uint64_t> nextIdentifier{1};

} // namespace

Signposter::Signposter(Logger logger) : logger_(std::move(logger)) {}

void Signposter::setEnabled(bool enabled)
{
    signpostsEnabled = enabled;
}

bool Signposter::isEnabled()
{
    return signpostsEnabled;
}

SignpostIntervalState Signposter::beginInterval(std::string_view name) const
{
    // The counter is shared by all signposters, so numbers stay distinct across loggers; it
    // advances even while signposts are off.
    SignpostIntervalState state{.identifier = nextIdentifier++};
    if (isEnabled()) {
        logger_.debug("[Signpost] begin %{public}s #%llu", std::string(name), state.identifier);
    }
    return state;
}

void Signposter::endInterval(std::string_view name, const SignpostIntervalState& state) const
{
    if (!isEnabled()) {
        return;
    }
    // exchange sets the flag and returns its old value in one step, so of two racing ends exactly
    // one sees false.
    const bool alreadyEnded = state.ended->exchange(true);
    logger_.debug("[Signpost] end %{public}s #%llu%{public}s", std::string(name), state.identifier,
                  std::string(alreadyEnded ? " [Error] Interval already ended" : ""));
}

} // namespace platform
