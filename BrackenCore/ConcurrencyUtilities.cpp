/*
 * Narrows the platform runtime's CPU count to int and keeps no copy between calls.
 */
#include "BrackenCore/ConcurrencyUtilities.hpp"

#include "Platform/Runtime/AvailableCpuCount.hpp"

namespace bracken::ConcurrencyUtilities {

int activeProcessorCount()
{
    return static_cast<int>(platform::availableCpuCount());
}

} // namespace bracken::ConcurrencyUtilities
