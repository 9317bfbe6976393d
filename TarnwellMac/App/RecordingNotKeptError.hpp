#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// A dictation's recording and its record could not both be stored; neither is left behind.
// what() says which write failed and why, for the panel.
class RecordingNotKeptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tarnwell
