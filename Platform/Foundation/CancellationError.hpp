#pragma once

#include <stdexcept>
#include <stop_token>

namespace platform {

// The one way an operation ends when its caller asked it to stop. Every layer
// throws and catches it as this type and none turns it into an error of its
// own, so whoever requested the stop can tell it from a failure.
class CancellationError : public std::runtime_error {
public:
    CancellationError();

    // Throws when `stop` is requested; the check between units of work.
    static void throwIfRequested(const std::stop_token& stop);
};

} // namespace platform
