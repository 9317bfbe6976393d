/*
 * Runs the supplied identity check, publishes its negation and returns the opposite, so screen and
 * caller agree.
 */
#include "TarnwellCore/Commercial/AccountIdentityGate.hpp"

#include <utility>

namespace tarnwell {

AccountIdentityGate::AccountIdentityGate(std::function<bool()> identityReadable)
    : identityReadable_(std::move(identityReadable))
{
}

bool AccountIdentityGate::open()
{
    unavailable = !identityReadable_();
    return !unavailable.get();
}

} // namespace tarnwell
