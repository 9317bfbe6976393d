/*
 * Passes runtime_error one fixed message whatever the case, and stores the case beside it.
 */
#include "BrackenCore/MLMultiArrayCreationError.hpp"

namespace bracken {

MLMultiArrayCreationError::MLMultiArrayCreationError(Case errorCase)
    : std::runtime_error("Failed to create IOSurface-backed pixel buffer for MLMultiArray"), case_(errorCase)
{
}

} // namespace bracken
