#pragma once

#include "Platform/Audio/PulseAudioConnection.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "TarnwellCore/Audio/AudioRecorder.hpp"

#include <memory>

namespace tarnwell {

// The application's one recorder, capturing through `sound`: its starts and repairs run on the
// process's capture executor rather than the shared blocking pool, so a press reaches listening
// however many network and keyring calls hold the pool. `mainExecutor` is the main thread's.
std::shared_ptr<AudioRecorder> makeDesktopRecorder(std::shared_ptr<platform::PulseAudioConnection> sound,
                                                   platform::Executor& mainExecutor);

} // namespace tarnwell
