#pragma once

namespace bracken::ConcurrencyUtilities {

// The processors this process may keep busy (affinity mask and cgroup quota), read on every call.
int activeProcessorCount();

} // namespace bracken::ConcurrencyUtilities
