#pragma once

// The accessibility's answers about trust, waited for on the calling thread, for tests that read
// the bus synchronously afterwards.

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Runtime/BlockOn.hpp"

namespace testsupport {

// Whether the bus answers, once it has.
inline bool answeredTrust(platform::Accessibility& accessibility)
{
    return platform::blockOn([&accessibility](platform::Executor&) { return accessibility.trustAnswered(); }) ==
           platform::AccessibilityTrust::trusted;
}

// Whether the bus answers, once accessibility has been switched on and the bus has answered.
inline bool requestedTrust(platform::Accessibility& accessibility)
{
    return platform::blockOn([&accessibility](platform::Executor&) { return accessibility.requestTrust(); }) ==
           platform::AccessibilityTrust::trusted;
}

} // namespace testsupport
