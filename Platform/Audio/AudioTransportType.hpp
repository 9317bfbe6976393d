#pragma once

#include <cstdint>

namespace platform {

// How a sound device is attached, as a four-character code ('blue', 'usb ', ...), the bytes
// read from the most significant down.
namespace AudioTransportType {

constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t aggregate = fourCharCode("grup");
inline constexpr std::uint32_t bluetooth = fourCharCode("blue");
inline constexpr std::uint32_t bluetoothLE = fourCharCode("blea");
inline constexpr std::uint32_t builtIn = fourCharCode("bltn");
inline constexpr std::uint32_t displayPort = fourCharCode("dprt");
inline constexpr std::uint32_t fireWire = fourCharCode("1394");
inline constexpr std::uint32_t hdmi = fourCharCode("hdmi");
inline constexpr std::uint32_t thunderbolt = fourCharCode("thun");
inline constexpr std::uint32_t usb = fourCharCode("usb ");
inline constexpr std::uint32_t virtualDevice = fourCharCode("virt");

} // namespace AudioTransportType

} // namespace platform
