#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tarnwell {

// The on-device engine did not answer within the bound of the local step; it was cancelled and
// left to end on its own. what() is the text for the user.
class LocalStepOverrunError : public std::runtime_error {
public:
    explicit LocalStepOverrunError(double boundSeconds) : std::runtime_error(text(boundSeconds)) {}

private:
    static std::string text(double boundSeconds)
    {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", boundSeconds);
        return std::string("The speech engine did not answer within ") + seconds + " s.";
    }
};

} // namespace tarnwell
