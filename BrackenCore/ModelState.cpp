/*
 * Gives each model state its display text and tells which states are work in progress.
 */
#include "BrackenCore/ModelState.hpp"

namespace bracken {

std::string to_string(ModelState state)
{
    switch (state) {
    case ModelState::unloading:
        return "Unloading";
    case ModelState::unloaded:
        return "Unloaded";
    case ModelState::loading:
        return "Loading";
    case ModelState::loaded:
        return "Loaded";
    case ModelState::prewarming:
        return "Specializing";
    case ModelState::prewarmed:
        return "Specialized";
    case ModelState::downloading:
        return "Downloading";
    case ModelState::downloaded:
        return "Downloaded";
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new state lacks a case.
    return "Unknown";
}

bool isBusy(ModelState state) noexcept
{
    // The list is kept by hand, so a new in-progress state must be added here too.
    return state == ModelState::unloading || state == ModelState::loading || state == ModelState::prewarming ||
           state == ModelState::downloading;
}

} // namespace bracken
