#pragma once

namespace platform {

// Counts work that goes on after a transfer's end (a download's file, settled on its file work)
// among the transfer loop's transfers in flight while the hold lives.
class InFlightHold {
public:
    InFlightHold();
    ~InFlightHold();
    InFlightHold(const InFlightHold&) = delete;
    InFlightHold& operator=(const InFlightHold&) = delete;
};

} // namespace platform
