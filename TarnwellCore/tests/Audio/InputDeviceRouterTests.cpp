/*
 * Checks how the router steers capture away from Bluetooth and aggregate inputs to the built-in
 * microphone. It first pins the engine to that device (lever 1), which leaves the system default
 * as it was; if the engine cannot take a device, it switches the system default (lever 2) and puts
 * it back later. The tests build a router on the fixture's fed engine and hardware and read both
 * to see which lever was used. Between calls the router remembers its pin, the earlier default and
 * whether a change is its own, and each of these has to be dropped in time for the next set-up.
 */
#include "RecorderFixture.hpp"

#include "Platform/Foundation/LogCapture.hpp"
#include "TarnwellCore/Audio/InputDeviceRouter.hpp"

#include <gtest/gtest.h>

namespace tarnwell::test {
namespace {

using namespace std::chrono_literals;
using platform::FedAudioHardware;

// Listed codes have names. An unlisted code is shown as four quoted characters if all its bytes
// lie between 32 and 126, and as hex otherwise: 0x61626301 starts with three letters, but its last
// byte is 1, so it stays a number.
TEST(InputDeviceRouter, LabelsTransportsByTheirCodes)
{
    struct Row {
        const char* reason;
        std::uint32_t code;
        const char* label;
    };
    const Row rows[] = {
        {"Bluetooth LE", Transport::bluetoothLE, "BluetoothLE"},
        {"built in", Transport::builtIn, "BuiltIn"},
        {"Bluetooth", Transport::bluetooth, "Bluetooth"},
        {"DisplayPort", Transport::displayPort, "DisplayPort"},
        {"aggregate", Transport::aggregate, "Aggregate"},
        {"HDMI", Transport::hdmi, "HDMI"},
        {"Thunderbolt", Transport::thunderbolt, "Thunderbolt"},
        {"USB keeps its trailing space out of the label", Transport::usb, "USB"},
        {"virtual", Transport::virtualDevice, "Virtual"},
        {"unlisted printable code in quotes", Transport::fourCharCode("abcd"), "'abcd'"},
        {"FireWire is unlisted", Transport::fireWire, "'1394'"},
        {"a byte below 32 gives hex", 0x61626301, "0x61626301"},
        {"a byte above 126 gives hex", 0x7F000000, "0x7F000000"},
        {"hex drops leading zeros", 0x00000010, "0x10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(InputDeviceRouter::transportLabel(row.code), row.label);
    }
}

TEST(InputDeviceRouter, DescribesDevicesAndFallsBackToUnknown)
{
    RecorderFixture f;
    InputDeviceRouter router(*f.engine, *f.hardware, f.clock, f.main);
    EXPECT_EQ(router.describe(headset).name, "Headset");
    EXPECT_EQ(router.describe(headset).transportLabel, "Bluetooth");
    EXPECT_EQ(router.describe(platform::noAudioDevice).name, "unknown");
    // Id 99 was never added to the hardware, so asking for its properties fails. The caller gets a
    // description all the same and needs no error path.
    EXPECT_EQ(router.describe(99).transportLabel, "unknown") << "a failed query";

    // The device in use is looked up in steps, and the lines below take away one source at a time:
    // first the engine's own device, then the system default. With both gone the answer is
    // noAudioDevice.
    EXPECT_EQ(router.currentInputDevice(), builtInMic) << "the engine follows the default";
    f.engine->setCanSelectInputDevice(false);
    EXPECT_EQ(router.currentInputDevice(), builtInMic) << "no engine device: the system default";
    f.hardware->setFailure(FedAudioHardware::Call::defaultInputDevice, 5);
    EXPECT_EQ(router.currentInputDevice(), platform::noAudioDevice);
}

TEST(InputDeviceRouter, OnlyBluetoothAndAggregateInputsAreMoved)
{
    struct Row {
        const char* reason;
        platform::AudioDeviceID device;
        std::uint32_t transport;
        bool moved;
    };
    const Row rows[] = {
        {"no device", platform::noAudioDevice, 0, false},
        {"USB microphone", usbMic, Transport::usb, false},
        {"the built-in microphone itself", builtInMic, Transport::builtIn, false},
        {"Bluetooth headset", headset, Transport::bluetooth, true},
        {"Bluetooth LE headset", headset, Transport::bluetoothLE, true},
        {"aggregate device", headset, Transport::aggregate, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        RecorderFixture f;
        // Adds the headset again under the same id with the row's transport, so that the last
        // three rows differ in nothing else.
        if (row.device == headset) {
            f.hardware->addDevice(
                {.id = headset, .name = "Headset", .transportType = row.transport, .format = monoFloat(16000)});
        }
        InputDeviceRouter router(*f.engine, *f.hardware, f.clock, f.main);
        EXPECT_EQ(router.rerouteInputToBuiltInIfBluetooth(row.device), row.moved);
        // Changing the default afterwards tells a pinned engine from one that follows the system:
        // the pinned one stays on the built-in microphone, the other goes to the USB one.
        f.hardware->changeDefaultInputDevice(usbMic);
        EXPECT_EQ(f.engine->inputDevice().value(), row.moved ? builtInMic : usbMic) << "lever 1 pins the engine";
    }
}

// The speakers carry the built-in transport too, so the search must also look at the input
// channels, of which they have 0. Without a target, lever 2 must not be tried either, hence the
// empty list of calls.
TEST(InputDeviceRouter, WithoutABuiltInInputNothingMoves)
{
    RecorderFixture f;
    f.hardware->removeDevice(builtInMic); // the built-in speakers remain, without input
    InputDeviceRouter router(*f.engine, *f.hardware, f.clock, f.main);
    const platform::LogCapture log;
    EXPECT_FALSE(router.rerouteInputToBuiltInIfBluetooth(headset));
    EXPECT_TRUE(log.contains("rerouteInput: no built-in input device found — skip"));
    EXPECT_TRUE(f.hardware->setDefaultInputDeviceCalls().empty());
}

TEST(InputDeviceRouter, LeverOnePinsTheEngineAndLeavesTheSystemAlone)
{
    RecorderFixture f;
    f.hardware->changeDefaultInputDevice(headset);
    InputDeviceRouter router(*f.engine, *f.hardware, f.clock, f.main);
    EXPECT_TRUE(router.rerouteInputToBuiltInIfBluetooth(headset));
    EXPECT_EQ(f.engine->inputDevice().value(), builtInMic);
    // If the router reported its own pin here, the next set-up would see a built-in device, decide
    // that nothing needs moving and drop the pin.
    EXPECT_EQ(router.currentInputDevice(), headset) << "the router's own pin is not the device in use";
    EXPECT_EQ(f.hardware->defaultInputDevice().value(), headset);
    // Lever 1 changes no system setting, so there is no earlier default to remember and no change
    // of the router's own to expect.
    EXPECT_EQ(router.reroutePriorDeviceID(), platform::noAudioDevice);
    EXPECT_FALSE(router.rerouteInduced());
    // After lever 1 the restore has only the pin to drop; it must not write a default.
    router.restoreSystemDefaultInputIfNeeded();
    EXPECT_TRUE(f.hardware->setDefaultInputDeviceCalls().empty()) << "the system default was never touched";
    EXPECT_EQ(router.pinnedInputDeviceID(), platform::noAudioDevice);
    f.hardware->changeDefaultInputDevice(usbMic);
    EXPECT_EQ(f.engine->inputDevice().value(), usbMic) << "the engine follows the default again";
}

// A pin left by an earlier set-up (a repair between recordings) is decided afresh at the next one.
TEST(InputDeviceRouter, EverySetUpDecidesThePinAfresh)
{
    RecorderFixture f;
    f.hardware->changeDefaultInputDevice(headset);
    InputDeviceRouter router(*f.engine, *f.hardware, f.clock, f.main);
    // Called twice with the default unchanged: the pin from the first call must neither hide the
    // headset nor count as a decision already made.
    ASSERT_TRUE(router.rerouteInputToBuiltInIfBluetooth(router.currentInputDevice()));
    ASSERT_TRUE(router.rerouteInputToBuiltInIfBluetooth(router.currentInputDevice()));
    EXPECT_EQ(f.engine->inputDevice().value(), builtInMic) << "still on the headset's default: pinned again";

    f.hardware->changeDefaultInputDevice(usbMic);
    // A USB input needs no move, but the call still has to remove the old pin; otherwise the
    // engine would stay on the built-in microphone although the router answered that nothing was
    // moved.
    EXPECT_FALSE(router.rerouteInputToBuiltInIfBluetooth(router.currentInputDevice()));
    EXPECT_EQ(f.engine->inputDevice().value(), usbMic);
    EXPECT_EQ(router.pinnedInputDeviceID(), platform::noAudioDevice);
}

TEST(InputDeviceRouter, LeverTwoSwitchesTheDefaultAndRestoresItAfterwards)
{
    struct Row {
        const char* reason;
        bool engineCanSelect;
        platform::AudioStatus selectionStatus;
    };
    // Both rows end at lever 2. In the first the engine offers no choice of device, and in the
    // second it offers one but the call returns an error status.
    const Row rows[] = {
        {"the engine cannot choose its device", false, platform::audioNoError},
        {"choosing the device fails", true, 1852797029},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        RecorderFixture f;
        f.hardware->changeDefaultInputDevice(headset);
        f.engine->setCanSelectInputDevice(row.engineCanSelect);
        f.engine->setSelectionStatus(row.selectionStatus);
        InputDeviceRouter router(*f.engine, *f.hardware, f.clock, f.main);
        EXPECT_TRUE(router.rerouteInputToBuiltInIfBluetooth(headset));
        EXPECT_EQ(f.hardware->defaultInputDevice().value(), builtInMic);
        // The switch leaves two things behind: the earlier default, which the restore needs, and
        // the flag that marks the coming change of default as the router's own.
        EXPECT_EQ(router.reroutePriorDeviceID(), headset);
        EXPECT_TRUE(router.rerouteInduced());

        router.clearRerouteInduced(); // the switch's change was seen
        // The restore changes the default as well, so it has to raise the flag again. It also
        // forgets the prior device.
        router.restoreSystemDefaultInputIfNeeded();
        EXPECT_EQ(f.hardware->defaultInputDevice().value(), headset);
        EXPECT_EQ(router.reroutePriorDeviceID(), platform::noAudioDevice);
        EXPECT_TRUE(router.rerouteInduced()) << "the restore's own change is announced";
        // Nobody calls clearRerouteInduced this time; the flag falls by the clock, still set 1 ms
        // before the window ends and gone at its end.
        f.clock.advance(InputDeviceRouter::inducedChangeWindow - 1ms);
        EXPECT_TRUE(router.rerouteInduced());
        f.clock.advance(1ms);
        EXPECT_FALSE(router.rerouteInduced()) << "cleared 0.5 s after the restore";
        router.restoreSystemDefaultInputIfNeeded();
        // Two writes in all, the switch and the first restore. The second restore finds no prior
        // device and adds none.
        EXPECT_EQ(f.hardware->setDefaultInputDeviceCalls(),
                  (std::vector<platform::AudioDeviceID>{builtInMic, headset}));
    }
}

// A prior device left over from a failed switch would make a later restore write a default that
// was never changed, and a leftover flag would mark somebody else's change as the router's own.
TEST(InputDeviceRouter, AFailedLeverTwoLeavesNoTrace)
{
    RecorderFixture f;
    f.hardware->changeDefaultInputDevice(headset);
    f.engine->setCanSelectInputDevice(false);
    f.hardware->setFailure(FedAudioHardware::Call::setDefaultInputDevice, 1852797029);
    InputDeviceRouter router(*f.engine, *f.hardware, f.clock, f.main);
    const platform::LogCapture log;
    EXPECT_FALSE(router.rerouteInputToBuiltInIfBluetooth(headset));
    EXPECT_FALSE(router.rerouteInduced());
    EXPECT_EQ(router.reroutePriorDeviceID(), platform::noAudioDevice);
    EXPECT_TRUE(log.contains("rerouteInput Lever2 failed status=1852797029"));

    // A failed restore still forgets the prior device.
    f.hardware->setFailure(FedAudioHardware::Call::setDefaultInputDevice, platform::audioNoError);
    ASSERT_TRUE(router.rerouteInputToBuiltInIfBluetooth(headset));
    f.hardware->setFailure(FedAudioHardware::Call::setDefaultInputDevice, 1852797029);
    router.restoreSystemDefaultInputIfNeeded();
    EXPECT_TRUE(log.contains("restoreSystemDefaultInput: failed status=1852797029"));
    EXPECT_EQ(router.reroutePriorDeviceID(), platform::noAudioDevice);
}

} // namespace
} // namespace tarnwell::test
