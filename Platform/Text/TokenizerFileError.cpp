/*
 * Builds the error's message from file and problem before both strings are moved into the members.
 */
#include "Platform/Text/TokenizerFileError.hpp"

#include <utility>

namespace platform {

TokenizerFileError::TokenizerFileError(Case kind, std::string file, std::string problem)
    : std::runtime_error(file + ": " + problem),
      kind_(kind),
      file_(std::move(file)),
      problem_(std::move(problem))
{
}

} // namespace platform
