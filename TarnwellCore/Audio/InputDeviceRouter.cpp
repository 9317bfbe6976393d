/*
 * Swaps the recording input through the engine or the sound hardware and keeps just enough state
 * to undo its own changes. A reroute looks up the current transport, finds a built-in input, and
 * tries the engine pin before the system default. pinnedInputDeviceID_ and btReroutePriorDeviceID_
 * hold what is to be undone, with 0 meaning nothing. btRerouteInduced_ marks changes of the
 * default made here; a failed switch, the timer set by a restore, or clearRerouteInduced() lowers
 * it.
 */
#include "TarnwellCore/Audio/InputDeviceRouter.hpp"

#include "Platform/Audio/AudioTransportType.hpp"
#include "TarnwellCore/Audio/RecorderLogs.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace tarnwell {

using platform::AudioDeviceID;
using platform::noAudioDevice;
namespace Transport = platform::AudioTransportType;

InputDeviceRouter::InputDeviceRouter(platform::AudioInputEngine& engine, platform::AudioHardware& hardware,
                                     platform::Clock& clock, platform::Executor& mainExecutor)
    : engine_(engine), hardware_(hardware), clock_(clock), mainExecutor_(mainExecutor)
{
}

AudioDeviceID InputDeviceRouter::currentInputDevice()
{
    // Our own pin is not the user's choice: the device in use before any reroute is the default.
    const auto own = engine_.inputDevice();
    // With the engine pinned to device 70 and reporting 70, the answer is the system default
    // instead. With no pin, the last test excludes nothing more, as the pin is then 0 as well.
    if (own.ok() && own.value() != noAudioDevice && own.value() != pinnedInputDeviceID_) return own.value();
    return systemDefaultInputDevice();
}

AudioDeviceID InputDeviceRouter::systemDefaultInputDevice()
{
    const auto systemDefault = hardware_.defaultInputDevice();
    return systemDefault.ok() ? systemDefault.value() : noAudioDevice;
}

InputDeviceDescription InputDeviceRouter::describe(AudioDeviceID device)
{
    InputDeviceDescription description{.name = "unknown", .transportLabel = "unknown"};
    if (device == noAudioDevice) return description;
    // Name and transport are read independently, so one failing leaves only its own field at
    // "unknown".
    if (const auto name = hardware_.name(device); name.ok()) description.name = name.value();
    if (const auto transport = hardware_.transportType(device); transport.ok()) {
        description.transportLabel = transportLabel(transport.value());
    }
    return description;
}

std::string InputDeviceRouter::transportLabel(std::uint32_t transportType)
{
    struct Entry {
        std::uint32_t code;
        const char* label;
    };
    static constexpr std::array<Entry, 9> labels{{
        {Transport::bluetoothLE, "BluetoothLE"},
        {Transport::builtIn, "BuiltIn"},
        {Transport::bluetooth, "Bluetooth"},
        {Transport::displayPort, "DisplayPort"},
        {Transport::aggregate, "Aggregate"},
        {Transport::hdmi, "HDMI"},
        {Transport::thunderbolt, "Thunderbolt"},
        {Transport::usb, "USB"},
        {Transport::virtualDevice, "Virtual"},
    }};
    for (const Entry& entry : labels) {
        if (entry.code == transportType) return entry.label;
    }
    std::string characters;
    // Reads the code from its highest byte down: 0x61626364 gives 'abcd'. One unprintable byte
    // discards the characters gathered so far and prints the whole code, so 1 gives 0x1.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((transportType >> shift) & 0xFF);
        if (byte < 32 || byte > 126) {
            std::array<char, 16> hex{};
            std::snprintf(hex.data(), hex.size(), "0x%X", transportType);
            return hex.data();
        }
        characters.push_back(static_cast<char>(byte));
    }
    return "'" + characters + "'";
}

bool InputDeviceRouter::isWirelessOrAggregate(std::uint32_t transportType)
{
    return transportType == Transport::bluetooth || transportType == Transport::bluetoothLE ||
           transportType == Transport::aggregate;
}

bool InputDeviceRouter::rerouteInputToBuiltInIfBluetooth(AudioDeviceID currentInputDeviceID)
{
    // Comes ahead of every early return, so an earlier pin is lifted even when this call moves
    // nothing.
    releaseEnginePin();
    if (currentInputDeviceID == noAudioDevice) return false;
    const auto transport = hardware_.transportType(currentInputDeviceID);
    // An unreadable transport counts as one that needs no reroute, so the input stays where it is.
    if (!transport.ok() || !isWirelessOrAggregate(transport.value())) return false;
    const BuiltInInput target = findBuiltInInput();
    if (target.id == noAudioDevice) return false;
    if (pinEngineInput(target)) return true;
    return switchSystemDefaultInput(target);
}

InputDeviceRouter::BuiltInInput InputDeviceRouter::findBuiltInInput()
{
    const auto devices = hardware_.devices();
    // A failed or empty device list ends the search without the log line below.
    if (!devices.ok() || devices.value().empty()) return {};
    for (const AudioDeviceID device : devices.value()) {
        const auto channels = hardware_.inputChannelCount(device);
        // Built-in speakers share the built-in transport type, so a device must also have input
        // channels. One whose channels or transport cannot be read is skipped, and the search goes
        // on; the first match in the hardware's order wins.
        if (!channels.ok() || channels.value() == 0) continue;
        const auto transport = hardware_.transportType(device);
        if (!transport.ok() || transport.value() != Transport::builtIn) continue;
        if (device == noAudioDevice) break;
        const auto name = hardware_.name(device);
        return {.id = device, .name = name.ok() ? name.value() : "id=" + std::to_string(device)};
    }
    recorderAudioLog().notice("rerouteInput: no built-in input device found — skip");
    return {};
}

bool InputDeviceRouter::pinEngineInput(const BuiltInInput& target)
{
    if (!engine_.canSelectInputDevice()) {
        recorderAudioLog().notice("rerouteInput Lever1: the engine cannot choose its input — Lever2 fallback");
        return false;
    }
    const platform::AudioStatus status = engine_.setInputDevice(target.id);
    if (status != platform::audioNoError) {
        recorderAudioLog().error("rerouteInput Lever1 failed status=%d — Lever2 fallback", status);
        return false;
    }
    // Recorded only once the engine has accepted the device, so a failed attempt leaves
    // releaseEnginePin() nothing to undo.
    pinnedInputDeviceID_ = target.id;
    recorderAudioLog().notice("rerouteInput Lever1: engine input → '%{public}s' deviceID=%u", target.name, target.id);
    return true;
}

bool InputDeviceRouter::switchSystemDefaultInput(const BuiltInInput& target)
{
    // Read before the switch, since afterwards the default would be the target itself. If it
    // cannot be read, 0 is kept and the later restore does nothing.
    const AudioDeviceID prior = systemDefaultInputDevice();
    // Set before the switch: the engine may report the change before the call returns.
    btRerouteInduced_ = true;
    // A restore may have left its timer running. If that restore was at 0 ms and this switch comes
    // at 300 ms, the timer would lower the flag at 500 ms, perhaps before the change from this
    // switch is seen.
    inducedClear_.cancel();
    const platform::AudioStatus status = hardware_.setDefaultInputDevice(target.id);
    if (status != platform::audioNoError) {
        btRerouteInduced_ = false;
        recorderAudioLog().error("rerouteInput Lever2 failed status=%d", status);
        return false;
    }
    // Kept only after a successful switch. No timer is started here, so the flag stays up until
    // clearRerouteInduced() or a later restore's timer lowers it.
    btReroutePriorDeviceID_ = prior;
    recorderAudioLog().notice("rerouteInput Lever2: sys-default-input → '%{public}s' deviceID=%u prior=%u", target.name,
                              target.id, prior);
    return true;
}

void InputDeviceRouter::restoreSystemDefaultInputIfNeeded()
{
    releaseEnginePin();
    restorePriorDefaultInput();
}

void InputDeviceRouter::releaseEnginePin()
{
    if (pinnedInputDeviceID_ == noAudioDevice) return;
    // Cleared before the call, whatever its outcome, so a second release returns at once; the old
    // id is kept for the log line.
    const AudioDeviceID pinned = std::exchange(pinnedInputDeviceID_, noAudioDevice);
    const platform::AudioStatus status = engine_.setInputDevice(noAudioDevice);
    if (status == platform::audioNoError) {
        recorderAudioLog().notice("releaseInputPin: engine input follows the default again (was deviceID=%u)", pinned);
    } else {
        recorderAudioLog().error("releaseInputPin: failed status=%d", status);
    }
}

void InputDeviceRouter::restorePriorDefaultInput()
{
    if (btReroutePriorDeviceID_ == noAudioDevice) return;
    const AudioDeviceID prior = std::exchange(btReroutePriorDeviceID_, noAudioDevice);
    // Raised before the call, as in switchSystemDefaultInput(), because the change may be reported
    // before the call returns.
    btRerouteInduced_ = true;
    const platform::AudioStatus status = hardware_.setDefaultInputDevice(prior);
    if (status == platform::audioNoError) {
        recorderAudioLog().notice("restoreSystemDefaultInput: restored prior deviceID=%u", prior);
    } else {
        recorderAudioLog().error("restoreSystemDefaultInput: failed status=%d", status);
    }
    // Runs after a failed call too; otherwise the flag could stay up and make a later, real change
    // look like the recorder's own. The handle is kept so that a new switch can cancel the timer.
    inducedClear_ = clock_.scheduleAfter(inducedChangeWindow, mainExecutor_, [this] { btRerouteInduced_ = false; });
}

} // namespace tarnwell
