/*
 * Stores the smaller of the cap and the current level in the shared atomic, then restores the
 * saved one.
 */
#include "Platform/Foundation/VectorLevelCap.hpp"

#include <algorithm>

namespace platform {

VectorLevelCap::VectorLevelCap(VectorLevel cap) : previous_(vectorLevel())
{
    vectorLevelInUse().store(std::min(cap, previous_), std::memory_order_relaxed);
}

VectorLevelCap::~VectorLevelCap()
{
    vectorLevelInUse().store(previous_, std::memory_order_relaxed);
}

} // namespace platform
