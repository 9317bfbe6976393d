#pragma once

#include "Platform/Foundation/Signposter.hpp"

#include <string_view>

namespace platform {

// Ends a signpost interval on every way out of a scope, thrown exceptions included.
class SignpostScope {
public:
    SignpostScope(const Signposter& signposter, std::string_view name)
        : signposter_(signposter), name_(name), state_(signposter.beginInterval(name))
    {
    }
    ~SignpostScope() { signposter_.endInterval(name_, state_); }
    SignpostScope(const SignpostScope&) = delete;
    SignpostScope& operator=(const SignpostScope&) = delete;

private:
    const Signposter& signposter_;
    std::string_view name_;
    SignpostIntervalState state_;
};

} // namespace platform
