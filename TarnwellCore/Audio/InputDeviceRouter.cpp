#include "TarnwellCore/Audio/InputDeviceRouter.hpp"

#include "Platform/Audio/AudioTransportType.hpp"
#include "Platform/Foundation/Console.hpp"
#include "TarnwellCore/Audio/RecorderLogs.hpp"

#include <array>
#include <cstdio>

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
    const auto own = engine_.inputDevice();
    if (own.ok() && own.value() != noAudioDevice) return own.value();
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
    if (currentInputDeviceID == noAudioDevice) return false;
    const auto transport = hardware_.transportType(currentInputDeviceID);
    if (!transport.ok() || !isWirelessOrAggregate(transport.value())) return false;
    const BuiltInInput target = findBuiltInInput();
    if (target.id == noAudioDevice) return false;
    if (pinEngineInput(target)) return true;
    return switchSystemDefaultInput(target);
}

InputDeviceRouter::BuiltInInput InputDeviceRouter::findBuiltInInput()
{
    const auto devices = hardware_.devices();
    if (!devices.ok() || devices.value().empty()) return {};
    for (const AudioDeviceID device : devices.value()) {
        const auto channels = hardware_.inputChannelCount(device);
        if (!channels.ok() || channels.value() == 0) continue;
        const auto transport = hardware_.transportType(device);
        if (!transport.ok() || transport.value() != Transport::builtIn) continue;
        if (device == noAudioDevice) break;
        const auto name = hardware_.name(device);
        return {.id = device, .name = name.ok() ? name.value() : "id=" + std::to_string(device)};
    }
    platform::Console::write("[audio] rerouteInput: no built-in input device found — skip");
    return {};
}

bool InputDeviceRouter::pinEngineInput(const BuiltInInput& target)
{
    if (!engine_.canSelectInputDevice()) {
        platform::Console::write("[audio] rerouteInput Lever1: inputNode.audioUnit nil — falling back to Lever2");
        return false;
    }
    const platform::AudioStatus status = engine_.setInputDevice(target.id);
    if (status != platform::audioNoError) {
        platform::Console::print(
            "[audio] rerouteInput Lever1: AudioUnitSetProperty failed osStatus=%d — falling back to Lever2", status);
        recorderAudioLog().error("rerouteInput Lever1 failed osStatus=%d — Lever2 fallback", status);
        return false;
    }
    platform::Console::print("[audio] rerouteInput Lever1: input AU pinned to Built-in '%s' deviceID=%u", target.name,
                             target.id);
    recorderAudioLog().notice("rerouteInput Lever1: input AU → '%{public}s' deviceID=%u", target.name, target.id);
    return true;
}

bool InputDeviceRouter::switchSystemDefaultInput(const BuiltInInput& target)
{
    const AudioDeviceID prior = systemDefaultInputDevice();
    // Set before the switch: the engine may report the change before the call returns.
    btRerouteInduced_ = true;
    inducedClear_.cancel();
    const platform::AudioStatus status = hardware_.setDefaultInputDevice(target.id);
    if (status != platform::audioNoError) {
        btRerouteInduced_ = false;
        platform::Console::print("[audio] rerouteInput Lever2: AudioObjectSetPropertyData failed osStatus=%d", status);
        recorderAudioLog().error("rerouteInput Lever2 failed osStatus=%d", status);
        return false;
    }
    btReroutePriorDeviceID_ = prior;
    platform::Console::print("[audio] rerouteInput Lever2: system default input → Built-in '%s' deviceID=%u (prior=%u)",
                             target.name, target.id, prior);
    recorderAudioLog().notice("rerouteInput Lever2: sys-default-input → '%{public}s' deviceID=%u prior=%u", target.name,
                              target.id, prior);
    return true;
}

void InputDeviceRouter::restoreSystemDefaultInputIfNeeded()
{
    if (btReroutePriorDeviceID_ == noAudioDevice) return;
    const AudioDeviceID prior = btReroutePriorDeviceID_;
    btReroutePriorDeviceID_ = noAudioDevice;
    btRerouteInduced_ = true;
    const platform::AudioStatus status = hardware_.setDefaultInputDevice(prior);
    if (status == platform::audioNoError) {
        platform::Console::print("[audio] restoreSystemDefaultInput: restored prior deviceID=%u", prior);
        recorderAudioLog().notice("restoreSystemDefaultInput: restored prior deviceID=%u", prior);
    } else {
        platform::Console::print("[audio] restoreSystemDefaultInput: failed osStatus=%d", status);
        recorderAudioLog().error("restoreSystemDefaultInput: failed osStatus=%d", status);
    }
    inducedClear_ = clock_.scheduleAfter(inducedChangeWindow, mainExecutor_, [this] { btRerouteInduced_ = false; });
}

} // namespace tarnwell
