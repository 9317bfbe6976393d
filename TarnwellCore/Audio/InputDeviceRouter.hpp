#pragma once

#include "Platform/Audio/AudioDeviceID.hpp"
#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/AudioInputEngine.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/TimerHandle.hpp"
#include "TarnwellCore/Audio/InputDeviceDescription.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwell {

// Finds the input the recorder captures, describes it, and moves capture off a Bluetooth or
// aggregate input onto the built-in microphone for the length of a recording: first by pinning
// the engine's own input (lever 1, nothing else changes), else by switching the system default
// input (lever 2). Both are undone when the recording stops, so later recordings follow the
// system default again; a pin is also re-decided at every set-up, so one left by a repair
// between recordings never outlives a change of the default. A switch of the default also
// changes the engine's configuration; `rerouteInduced()` tells the recorder to skip that change
// once. No step throws: a failed sound-system call ends the step with a log line. One thread at
// a time: the recorder's main thread, or the capture executor while a start's task waits for it.
class InputDeviceRouter {
public:
    // After a restore, changes are taken for the recorder's own this long.
    static constexpr std::chrono::milliseconds inducedChangeWindow{500};

    // All must outlive the router; the clock's timers run on `mainExecutor`.
    InputDeviceRouter(platform::AudioInputEngine& engine, platform::AudioHardware& hardware, platform::Clock& clock,
                      platform::Executor& mainExecutor);

    // The engine's own input device; when the engine has none to report (or 0), or it is the
    // router's own pin, the system default input; 0 when that cannot be read either.
    platform::AudioDeviceID currentInputDevice();
    // The system default input, 0 when it cannot be read.
    platform::AudioDeviceID systemDefaultInputDevice();
    InputDeviceDescription describe(platform::AudioDeviceID device);

    // "Bluetooth", "USB", ...; an unlisted code as its four characters in single quotes when all
    // are printable, else "0x" and upper-case hex.
    static std::string transportLabel(std::uint32_t transportType);
    // Whether capture on this transport is moved away and warmed up.
    static bool isWirelessOrAggregate(std::uint32_t transportType);

    // Lifts an earlier pin, then: true when capture was moved to the built-in microphone by
    // either lever; false for a device id of 0, an input that is not Bluetooth, Bluetooth LE or
    // aggregate, no built-in input, or both levers failing. Called with the engine stopped.
    bool rerouteInputToBuiltInIfBluetooth(platform::AudioDeviceID currentInputDeviceID);
    // Lifts the engine's pin, if any (a running engine moves to the default input at once; a
    // failure is logged and the pin forgotten all the same), and puts back the default input
    // that lever 2 replaced, if any; the prior device is forgotten even when that fails. After
    // a put-back the induced-change flag stays set for `inducedChangeWindow`.
    void restoreSystemDefaultInputIfNeeded();

    bool rerouteInduced() const { return btRerouteInduced_; }
    // The configuration change the flag announced has been seen.
    void clearRerouteInduced() { btRerouteInduced_ = false; }
    platform::AudioDeviceID reroutePriorDeviceID() const { return btReroutePriorDeviceID_; }
    // The device lever 1 pinned the engine to; 0 when the engine follows the default.
    platform::AudioDeviceID pinnedInputDeviceID() const { return pinnedInputDeviceID_; }

private:
    struct BuiltInInput {
        platform::AudioDeviceID id = platform::noAudioDevice;
        std::string name;
    };

    BuiltInInput findBuiltInInput();
    bool pinEngineInput(const BuiltInInput& target);
    bool switchSystemDefaultInput(const BuiltInInput& target);
    void releaseEnginePin();
    void restorePriorDefaultInput();

    platform::AudioInputEngine& engine_;
    platform::AudioHardware& hardware_;
    platform::Clock& clock_;
    platform::Executor& mainExecutor_;
    platform::AudioDeviceID btReroutePriorDeviceID_ = platform::noAudioDevice;
    platform::AudioDeviceID pinnedInputDeviceID_ = platform::noAudioDevice;
    bool btRerouteInduced_ = false;
    platform::TimerHandle inducedClear_;
};

} // namespace tarnwell
