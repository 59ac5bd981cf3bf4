/*
 * Builds the exceptions for a file that is refused or fails, through named factories over a
 * private constructor. Only unreadable() carries a system error code; the other two leave it
 * empty.
 */
#include "Platform/Foundation/RegularFileError.hpp"

#include <utility>

namespace platform {

// The base is initialised first, so reason is copied into the message before it is moved into
// reason_.
RegularFileError::RegularFileError(Case kind, const std::filesystem::path& path, std::string reason, std::error_code code)
    : std::runtime_error(path.string() + ": " + reason),
      kind_(kind),
      path_(path),
      reason_(std::move(reason)),
      code_(code)
{
}

RegularFileError RegularFileError::unreadable(const std::filesystem::path& path, std::error_code cause)
{
    return {Case::unreadable, path, "cannot be read (" + cause.message() + ")", cause};
}

RegularFileError RegularFileError::notRegular(const std::filesystem::path& path)
{
    return {Case::notRegular, path, "not a regular file", {}};
}

RegularFileError RegularFileError::tooLarge(const std::filesystem::path& path, std::uintmax_t limit)
{
    return {Case::tooLarge, path, "larger than " + std::to_string(limit) + " bytes", {}};
}

} // namespace platform
