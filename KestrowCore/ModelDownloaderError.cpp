/*
 * Builds errors through a named factory, since the constructor is private; the base copies the
 * text before the member takes it over.
 */
#include "KestrowCore/ModelDownloaderError.hpp"

#include <utility>

namespace kestrow {

ModelDownloaderError::ModelDownloaderError(Case kind, std::string message)
    : std::runtime_error(message),
      kind_(kind),
      message_(std::move(message))
{
}

ModelDownloaderError ModelDownloaderError::modelUnavailable(std::string message)
{
    return ModelDownloaderError(Case::modelUnavailable, std::move(message));
}

} // namespace kestrow
