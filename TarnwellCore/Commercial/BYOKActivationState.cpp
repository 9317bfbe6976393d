/*
 * Switches the own-keys mode through two stored flags, written together and read back as one
 * answer.
 */
#include "TarnwellCore/Commercial/BYOKActivationState.hpp"

#include "Platform/Foundation/UserDefaults.hpp"

namespace tarnwell::BYOKActivationState {
namespace {

void setBoth(bool value)
{
    if (const auto defaults = platform::UserDefaults::suite(suite)) {
        defaults->set(enabledKey, value);
        defaults->set(validatedKey, value);
    }
}

} // namespace

bool isActive()
{
    const auto defaults = platform::UserDefaults::suite(suite);
    // One flag alone is not enough: enabled true with validated false reads as inactive.
    return defaults && defaults->boolValue(enabledKey) && defaults->boolValue(validatedKey);
}

void activate()
{
    setBoth(true);
}

void deactivate()
{
    setBoth(false);
}

} // namespace tarnwell::BYOKActivationState
