/*
 * Builds each error from a case, a subject and a finished message: the static functions compose
 * the text and call the private constructor, which hands the text to std::runtime_error and keeps
 * the other two. Callers can branch on kind() and subject() without parsing what(). Nothing is
 * thrown here; the caller throws the returned value.
 */
#include "Platform/ModelRepository/ModelRepositoryError.hpp"

namespace platform {

ModelRepositoryError::ModelRepositoryError(Case kind, std::string subject, const std::string& message)
    : std::runtime_error(message),
      kind_(kind),
      subject_(std::move(subject))
{
}

ModelRepositoryError ModelRepositoryError::invalidRepository(const std::string& repo)
{
    return ModelRepositoryError(Case::invalidRepository, repo, "Invalid model repository id \"" + repo + "\"");
}

ModelRepositoryError ModelRepositoryError::unsafeFileName(const std::string& repo, const std::string& name)
{
    // The subject is the repository, so the refused name is found only in the message.
    return ModelRepositoryError(Case::unsafeFileName, repo, "Refusing the file name \"" + name + "\" listed by " + repo);
}

ModelRepositoryError ModelRepositoryError::invalidListing(const std::string& repo, const std::string& reason)
{
    return ModelRepositoryError(Case::invalidListing, repo, "Invalid file listing of " + repo + ": " + reason);
}

ModelRepositoryError ModelRepositoryError::offlineUnavailable(const std::string& repo)
{
    return ModelRepositoryError(Case::offlineUnavailable, repo, "Offline and no matching local files of " + repo);
}

ModelRepositoryError ModelRepositoryError::incompleteFile(const std::string& name, std::uint64_t expected, std::uint64_t received)
{
    // Arguments come as expected, then received, but the text puts received first: expected 100
    // and received 40 give "40 of 100 bytes". Both are std::uint64_t, so swapped arguments would
    // compile unnoticed.
    return ModelRepositoryError(Case::incompleteFile, name,
                                "Download of " + name + " is incomplete: " + std::to_string(received) + " of " + std::to_string(expected) +
                                    " bytes");
}

ModelRepositoryError ModelRepositoryError::unannouncedSize(const std::string& name)
{
    return ModelRepositoryError(Case::unannouncedSize, name,
                                "The size of " + name + " is not announced, so its download cannot be bounded");
}

ModelRepositoryError ModelRepositoryError::localCopyFailed(const std::string& repo, const std::string& reason)
{
    return ModelRepositoryError(Case::localCopyFailed, repo, "Cannot write the local copy of " + repo + ": " + reason);
}

ModelRepositoryError ModelRepositoryError::invalidTokenizer(const std::string& file, const std::string& reason)
{
    return ModelRepositoryError(Case::invalidTokenizer, file, "Cannot read " + file + ": " + reason);
}

} // namespace platform
