#pragma once

#include <string_view>

namespace tarnwell {

// How a link grant travels to the other device.
enum class DeviceLinkGrantKind {
    code,   // typed by the user
    beacon, // through the synchronised keychain
};

constexpr std::string_view to_string(DeviceLinkGrantKind kind)
{
    return kind == DeviceLinkGrantKind::code ? "code" : "beacon";
}

} // namespace tarnwell
