#pragma once

namespace bracken::ConcurrencyUtilities {

// The processors this process may run on, read on every call.
int activeProcessorCount();

} // namespace bracken::ConcurrencyUtilities
