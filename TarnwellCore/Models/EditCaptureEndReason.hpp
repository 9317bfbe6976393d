#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// Why an edit-capture observation ended (the first nine) or never started (the last three).
// The raw value is the case name; it is stored with the record and used as a counter key.
enum class EditCaptureEndReason {
    idleTimeout,
    focusChange,
    appSwitch,
    appTerminated,
    hardCap,
    pasteOver,
    lost,
    systemSleep,
    newDictation,
    secureField,
    denylisted,
    axUnavailable,
};

inline constexpr std::array<EditCaptureEndReason, 12> allEditCaptureEndReasons = {
    EditCaptureEndReason::idleTimeout,   EditCaptureEndReason::focusChange, EditCaptureEndReason::appSwitch,
    EditCaptureEndReason::appTerminated, EditCaptureEndReason::hardCap,     EditCaptureEndReason::pasteOver,
    EditCaptureEndReason::lost,          EditCaptureEndReason::systemSleep, EditCaptureEndReason::newDictation,
    EditCaptureEndReason::secureField,   EditCaptureEndReason::denylisted,  EditCaptureEndReason::axUnavailable,
};

std::string to_string(EditCaptureEndReason reason);
// None for a text that names no case.
std::optional<EditCaptureEndReason> editCaptureEndReasonFromString(std::string_view text);

// Encoded as its raw string; decoding an unknown string throws nlohmann::json::exception.
template <typename Json>
void to_json(Json& json, EditCaptureEndReason reason)
{
    json = to_string(reason);
}

template <typename Json>
void from_json(const Json& json, EditCaptureEndReason& reason)
{
    const auto text = json.template get<std::string>();
    const std::optional<EditCaptureEndReason> decoded = editCaptureEndReasonFromString(text);
    if (!decoded) throw Json::type_error::create(302, "unknown edit capture end reason \"" + text + "\"", &json);
    reason = *decoded;
}

} // namespace tarnwell
