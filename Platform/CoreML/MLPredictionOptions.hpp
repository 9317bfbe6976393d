#pragma once

namespace platform {

// Per-prediction options; the engine always passes the defaults.
struct MLPredictionOptions {};

} // namespace platform
