#pragma once

namespace platform {

// Samples per second of every recording, WAV file and model input of the system (mono, 32-bit
// float in memory): the rate the Whisper models were trained on.
inline constexpr int speechSampleRate = 16000;

} // namespace platform
