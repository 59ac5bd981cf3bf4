/*
 * Gives each error the same fixed message, so only the kind passed to the constructor can tell
 * errors apart.
 */
#include "KestrowCore/MLMultiArrayCreationError.hpp"

namespace kestrow {

MLMultiArrayCreationError::MLMultiArrayCreationError(Case kind)
    : std::runtime_error("Failed to create IOSurface-backed pixel buffer for MLMultiArray"), kind_(kind)
{
}

MLMultiArrayCreationError MLMultiArrayCreationError::pixelBufferFailed() { return MLMultiArrayCreationError(Case::pixelBufferFailed); }

} // namespace kestrow
