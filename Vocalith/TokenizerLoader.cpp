/*
 * Produces a ready tokenizer for a model variant, from local folders when possible and through a
 * fetcher otherwise. Candidate folders are tested in order for a tokenizer file, and the first hit
 * is the only one loaded. If that load fails, its reason is kept and control falls through to the
 * fetch instead of trying the next candidate. Cancellation and errors from the fetch path reach
 * the caller as exceptions.
 */
#include "KestrowCore/Logging.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/ModelRepository/ModelRepositoryClient.hpp"
#include "Platform/Text/TokenizerFileReader.hpp"
#include "Vocalith/ModelUtilities.hpp"
#include "Vocalith/WhisperError.hpp"
#include "Vocalith/WhisperTokenizerWrapper.hpp"

#include <system_error>

namespace vocalith::ModelUtilities {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view tokenizerFileName = TokenizerFetching::tokenizerFile;
constexpr std::string_view configFileName = TokenizerFetching::configFile;

// The first candidate folder that holds "tokenizer.json", logging each test.
std::optional<fs::path> findLocalTokenizer(const std::vector<fs::path>& candidates)
{
    for (const fs::path& folder : candidates) {
        const fs::path file = folder / tokenizerFileName;
        // The error-code overload makes a folder that can't be examined count as not found instead
        // of throwing and ending the search.
        std::error_code ignored;
        const bool found = fs::exists(file, ignored);
        kestrow::Logging::debug("Checking for local tokenizer at " + file.string() + " - " + (found ? "found" : "not found"));
        if (found) {
            kestrow::Logging::debug("Found local tokenizer at " + folder.string());
            return folder;
        }
    }
    kestrow::Logging::debug("No tokenizer found in any local search paths");
    return std::nullopt;
}

// A local folder's tokenizer, or why it cannot be used (also logged).
struct LocalTokenizer {
    // Null when the folder could not be used; `failure` then holds the reason.
    std::shared_ptr<WhisperTokenizer> tokenizer;
    std::string failure;
};

LocalTokenizer loadLocalTokenizer(const fs::path& folder, const std::stop_token& stopToken)
{
    std::error_code ignored;
    // The search tests only for the tokenizer file, so the configuration file is checked here,
    // where its absence can still lead to a fetch.
    if (!fs::exists(folder / configFileName, ignored)) {
        kestrow::Logging::debug("Tokenizer configuration not found in local config");
        return {nullptr, (folder / configFileName).string() + " is missing"};
    }
    try {
        auto tokenizer = std::make_shared<const platform::ByteLevelBPETokenizer>(
            platform::TokenizerFileReader::read(folder / tokenizerFileName, folder / configFileName, stopToken));
        kestrow::Logging::debug("Loading tokenizer from " + folder.string());
        return {std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), folder), {}};
    } catch (const platform::CancellationError&) {
        // This handler must stand before the general one, which would turn a requested stop into a
        // load failure and let a download begin.
        throw;
    } catch (const std::exception& error) {
        kestrow::Logging::debug(std::string("Error loading local tokenizer: ") + error.what());
        return {nullptr, error.what()};
    }
}

std::string joined(const std::vector<fs::path>& folders)
{
    std::string text;
    for (const fs::path& folder : folders) text += (text.empty() ? "" : ", ") + folder.string();
    return text;
}

} // namespace

// Computes where a client with this download base keeps the repository, without fetching anything.
// The loader uses the result both as its first search folder and as the folder handed to the
// wrapper after a fetch.
fs::path tokenizerRepositoryFolder(const std::string& repositoryId, const std::optional<fs::path>& downloadBase)
{
    return platform::ModelRepositoryClient(downloadBase).localRepoLocation(repositoryId);
}

std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, const std::optional<fs::path>& tokenizerFolder,
                                                const std::vector<fs::path>& additionalSearchPaths, bool useBackgroundSession,
                                                TokenizerFetching* fetcher, std::stop_token stopToken)
{
    const std::string repositoryId = tokenizerNameForVariant(variant);
    const fs::path repositoryFolder = tokenizerRepositoryFolder(repositoryId, tokenizerFolder);
    // Order is priority: the repository folder, then the given folder itself for files placed
    // directly in it, then the extra paths in the caller's order.
    std::vector<fs::path> candidates{repositoryFolder};
    if (tokenizerFolder) candidates.push_back(*tokenizerFolder);
    candidates.insert(candidates.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());

    // Why the local tokenizer that was found could not be used, for the error below.
    std::string localFailure;
    if (const auto found = findLocalTokenizer(candidates)) {
        LocalTokenizer local = loadLocalTokenizer(*found, stopToken);
        if (local.tokenizer) return local.tokenizer;
        // The leading separator lets the reason follow the list of searched folders inside the
        // error message; it stays empty when no folder matched.
        localFailure = "; " + local.failure;
    }
    kestrow::Logging::debug("Downloading tokenizer from Hub at file://" + repositoryFolder.string());
    // A null fetcher is allowed and means local lookup only, so it matters only once no local
    // tokenizer could be loaded.
    if (fetcher == nullptr) {
        throw WhisperError::tokenizerUnavailable("No usable tokenizer for " + repositoryId + " was found locally (searched " +
                                                 joined(candidates) + localFailure +
                                                 ") and no model repository client is available to fetch it");
    }
    // The files are read from the folder the fetcher returns, not from the one computed above.
    // Unlike the local load, nothing here is caught: there is no further source to fall back on.
    const fs::path fetched = fetcher->fetchTokenizer(repositoryId, tokenizerFolder, useBackgroundSession, stopToken);
    auto tokenizer = std::make_shared<const platform::ByteLevelBPETokenizer>(
        platform::TokenizerFileReader::read(fetched / tokenizerFileName, fetched / configFileName, stopToken));
    return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), repositoryFolder);
}

} // namespace vocalith::ModelUtilities

namespace vocalith {

// Searches without extra paths: only the repository folder and, if given, the tokenizer folder.
std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, const std::optional<std::filesystem::path>& tokenizerFolder,
                                                bool useBackgroundSession, TokenizerFetching* fetcher, std::stop_token stopToken)
{
    return ModelUtilities::loadTokenizer(variant, tokenizerFolder, {}, useBackgroundSession, fetcher, std::move(stopToken));
}

} // namespace vocalith
