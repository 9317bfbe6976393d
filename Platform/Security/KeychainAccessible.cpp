/*
 * One table pairs each accessibility class with its text and both conversions scan it, so the two
 * directions cannot disagree.
 */
#include "Platform/Security/KeychainAccessible.hpp"

#include <array>
#include <utility>

namespace platform {
namespace {

// A new enumerator needs a row here and a larger count.
constexpr std::array<std::pair<KeychainAccessible, std::string_view>, 5> rawTexts{{
    {KeychainAccessible::whenUnlocked, "whenUnlocked"},
    {KeychainAccessible::afterFirstUnlock, "afterFirstUnlock"},
    {KeychainAccessible::whenUnlockedThisDeviceOnly, "whenUnlockedThisDeviceOnly"},
    {KeychainAccessible::afterFirstUnlockThisDeviceOnly, "afterFirstUnlockThisDeviceOnly"},
    {KeychainAccessible::whenPasscodeSetThisDeviceOnly, "whenPasscodeSetThisDeviceOnly"},
}};

} // namespace

std::string_view to_string(KeychainAccessible accessible)
{
    for (const auto& [value, text] : rawTexts) {
        if (value == accessible) {
            return text;
        }
    }
    // Reached only by a value without a row, which then reads as "whenUnlocked".
    return rawTexts.front().second;
}

std::optional<KeychainAccessible> keychainAccessibleFromString(std::string_view text)
{
    // The comparison is exact, so "WhenUnlocked" gives nothing.
    for (const auto& [value, raw] : rawTexts) {
        if (raw == text) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace platform
