/*
 * Turns a requested stop into an exception with a fixed message; otherwise the check returns
 * silently.
 */
#include "Platform/Foundation/CancellationError.hpp"

namespace platform {

CancellationError::CancellationError() : std::runtime_error("The operation was cancelled") {}

void CancellationError::throwIfRequested(const std::stop_token& stop)
{
    if (stop.stop_requested()) throw CancellationError();
}

} // namespace platform
