#pragma once

namespace tarnwell {

// Keeps each kind of cloud retry pass from running twice at once. Touched only on the main
// executor, so the check and the set of a flag cannot interleave.
struct GroqRetryGate {
    bool sttInFlight = false;
    bool llmInFlight = false;
};

} // namespace tarnwell
