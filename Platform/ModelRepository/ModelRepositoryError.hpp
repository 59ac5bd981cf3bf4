#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// A repository, listing or local copy the model-repository client refuses.
// Transfer failures are HttpError.
class ModelRepositoryError : public std::runtime_error {
public:
    enum class Case {
        invalidRepository,
        unsafeFileName,
        invalidListing,
        offlineUnavailable,
        incompleteFile,
        unannouncedSize,
        localCopyFailed,
        invalidTokenizer,
    };

    static ModelRepositoryError invalidRepository(const std::string& repo);
    static ModelRepositoryError unsafeFileName(const std::string& repo, const std::string& name);
    static ModelRepositoryError invalidListing(const std::string& repo, const std::string& reason);
    static ModelRepositoryError offlineUnavailable(const std::string& repo);
    static ModelRepositoryError incompleteFile(const std::string& name, std::uint64_t expected, std::uint64_t received);
    // The service announced no size for the file, so its download could not be bounded.
    static ModelRepositoryError unannouncedSize(const std::string& name);
    // The local copy could not be written: a file-system failure, or a symbolic
    // link inside the download base. The reason carries the cause.
    static ModelRepositoryError localCopyFailed(const std::string& repo, const std::string& reason);
    static ModelRepositoryError invalidTokenizer(const std::string& file, const std::string& reason);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // The repository, or the file for incompleteFile, unannouncedSize and invalidTokenizer.
    [[nodiscard]] const std::string& subject() const noexcept { return subject_; }

private:
    ModelRepositoryError(Case kind, std::string subject, const std::string& message);

    Case kind_;
    std::string subject_;
};

} // namespace platform
