/*
 * Fetches a repository's two tokenizer files as a snapshot, then checks on disk that the tokenizer
 * itself arrived before handing back the folder.
 */
#include "Vocalith/ModelRepositoryTokenizerFetcher.hpp"

#include <system_error>

#include "Vocalith/Constants.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

namespace fs = std::filesystem;

ModelRepositoryTokenizerFetcher::ModelRepositoryTokenizerFetcher(std::string endpoint) : endpoint_(std::move(endpoint)) {}

fs::path ModelRepositoryTokenizerFetcher::fetchTokenizer(const std::string& repositoryId, const std::optional<fs::path>& downloadBase,
                                                         bool useBackgroundSession, std::stop_token stopToken)
{
    // A client is built for each call because the download base and session kind vary by call;
    // only the endpoint is kept.
    const platform::ModelRepositoryClient client(downloadBase, std::nullopt, endpoint_, useBackgroundSession);
    const fs::path folder = client.snapshot(repositoryId, std::string(Constants::defaultRevision),
                                            {std::string(tokenizerFile), std::string(configFile)}, {}, std::move(stopToken));
    // A repository without the file gives an empty snapshot, not a transfer error.
    std::error_code ignored;
    // Only the tokenizer file is checked, so a missing config file passes. The error code overload
    // turns a failed file query into the same tokenizerUnavailable error.
    if (!fs::is_regular_file(folder / tokenizerFile, ignored)) {
        throw WhisperError::tokenizerUnavailable("No " + std::string(tokenizerFile) + " in " +
                                                 platform::ModelRepositoryClient::describeRepo(repositoryId) + " at " + endpoint_);
    }
    return folder;
}

} // namespace vocalith
