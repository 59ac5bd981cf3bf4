/*
 * Builds the error from one message, copied into the base before it is moved into the member, so
 * what() and message() start out equal.
 */
#include "KestrowCore/KestrowCoreError.hpp"

#include <utility>

namespace kestrow {

KestrowCoreError::KestrowCoreError(Case kind, std::string message)
    : std::runtime_error(message), kind_(kind), message_(std::move(message))
{
}

KestrowCoreError KestrowCoreError::invalidConfiguration(std::string message)
{
    return KestrowCoreError(Case::invalidConfiguration, std::move(message));
}

} // namespace kestrow
