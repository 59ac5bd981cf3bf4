/*
 * Finds the models that suit this device and downloads model folders from a repository. The
 * support table comes from a remote file, with a built-in table in its place when no file matches
 * or a step throws a standard exception; the remote recommendation and the list of available
 * models both build on it. download does not consult the table: it lists file names until a
 * variant stands for exactly one folder, and only then takes a snapshot. Its errors reach the
 * caller, unlike those of the table fetch.
 */
#include "Vocalith/ModelDownloading.hpp"

#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "KestrowCore/Logging.hpp"
#include "KestrowCore/ProcessInfo.hpp"
#include "KestrowCore/StringExtensions.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"
#include "Platform/Http/HttpRequest.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/Extensions.hpp"
#include "Vocalith/ModelSupportConfigCoding.hpp"
#include "Vocalith/ModelUtilities.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith::ModelDownloading {

namespace fs = std::filesystem;

namespace {

// Listings and snapshots share this one revision, so the names found belong to the same revision
// as the files fetched.
const std::string revision(Constants::defaultRevision);

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// The model-support table in the file. Bounded like every JSON document read
// whole into memory.
ModelSupportConfig readModelSupportConfig(const fs::path& file)
{
    std::string text;
    try {
        text = platform::readRegularFile(file, platform::HttpRequest::defaultMaxBodyBytes);
    } catch (const platform::RegularFileError& error) {
        // Only the size limit gets a message of its own; other read failures carry the reason
        // given by the reader.
        if (error.kind() == platform::RegularFileError::Case::tooLarge) {
            throw WhisperError::modelsUnavailable("Model support config " + file.string() + " is larger than 32 MB");
        }
        throw WhisperError::modelsUnavailable("Cannot read model support config " + file.string() + ": " + error.reason());
    }
    // Malformed JSON or a wrong shape throws the JSON library's own exception, which
    // fetchModelSupportConfig catches and answers with the built-in table.
    return nlohmann::json::parse(text).get<ModelSupportConfig>();
}

// Works in two steps: the given name is used as a pattern to list candidates, then the snapshot
// asks for the one chosen name, so other matches are not requested.
ModelSupportConfig fetchRemoteConfig(const platform::ModelRepositoryClient& client, const std::string& repo,
                                     const std::string& remoteConfigName)
{
    const std::vector<std::string> names = client.getFilenames(repo, revision, {remoteConfigName});
    // No match is an expected outcome and not an error. The check also guards the calls to front()
    // below.
    if (names.empty()) {
        kestrow::Logging::info("No config files found matching " + inQuotes(remoteConfigName) + " in " + repo + ", using fallback");
        return Constants::fallbackModelSupportConfig();
    }
    if (names.size() > 1) {
        kestrow::Logging::info("Multiple config files found (" + std::to_string(names.size()) + "): " + description(names) +
                               ". Using first matching file: " + names.front());
    }
    const fs::path folder = client.snapshot(repo, revision, {names.front()});
    return readModelSupportConfig(folder / names.front());
}

// The model folder names (first path components) of the repository's files
// that the pattern matches.
std::set<std::string> modelFolders(const platform::ModelRepositoryClient& client, const std::string& repo, const std::string& pattern,
                                   std::stop_token stopToken)
{
    kestrow::Logging::debug("Searching for models matching " + inQuotes(pattern) + " in " +
                            platform::ModelRepositoryClient::describeRepo(repo));
    std::set<std::string> folders;
    for (const std::string& name : client.getFilenames(repo, revision, {pattern}, std::move(stopToken))) {
        // "a/b/c.bin" gives "a", and a name without a slash is kept whole, because substr accepts
        // npos as a length. The set turns the many files of one folder into a single entry.
        folders.insert(name.substr(0, name.find('/')));
    }
    return folders;
}

// Fits only sets that do not hold exactly one folder, so callers test the size first.
std::string countWord(const std::set<std::string>& folders) { return folders.empty() ? "No" : "Multiple"; }

std::string describe(const platform::Progress& progress)
{
    return "Progress: " + std::to_string(progress.completedUnitCount()) + " of " + std::to_string(progress.totalUnitCount()) + " bytes";
}

} // namespace

std::string deviceName() { return kestrow::ProcessInfo::hwModel(); }

ModelSupport recommendedModels()
{
    const std::string device = deviceName();
    kestrow::Logging::debug("Running on " + device);
    return ModelUtilities::modelSupport(device);
}

// An unreachable repository still leads to an answer, since the fetch below then returns the
// built-in table.
ModelSupport recommendedRemoteModels(const std::string& from, const std::optional<fs::path>& downloadBase,
                                     const std::optional<std::string>& token, const std::string& remoteConfigName,
                                     const std::string& endpoint)
{
    const std::string device = deviceName();
    return fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint).modelSupport(device);
}

// Callers cannot tell a fetched table from the built-in one by the result; only the log shows
// which it was.
ModelSupportConfig fetchModelSupportConfig(const std::string& from, const std::optional<fs::path>& downloadBase,
                                           const std::optional<std::string>& token, const std::string& remoteConfigName,
                                           const std::string& endpoint)
{
    kestrow::Logging::debug("Searching for config file matching " + inQuotes(remoteConfigName) + " in " + from);
    try {
        // Built inside the try block so that a failure to set up the client also ends in the
        // fallback. The last argument is the background session flag, which is off for this fetch.
        const platform::ModelRepositoryClient client(downloadBase, token, endpoint, false);
        return fetchRemoteConfig(client, from, remoteConfigName);
    } catch (const std::exception& error) {
        kestrow::Logging::error(std::string("Fetch model support config failed with error: ") + error.what());
        return Constants::fallbackModelSupportConfig();
    }
}

std::vector<std::string> fetchAvailableModels(const std::string& from, const std::vector<std::string>& matching,
                                              const std::optional<fs::path>& downloadBase, const std::optional<std::string>& token,
                                              const std::string& remoteConfigName, const std::string& endpoint)
{
    const ModelSupportConfig config = fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint);
    // The names come from the support table's entry for this device, not from a listing of the
    // repository, so a name here does not prove that its folder exists there.
    const std::vector<std::string> supported = config.modelSupport(deviceName()).supported;
    // A name that several patterns match is returned once, and an empty pattern list gives an
    // empty result.
    std::set<std::string> found;
    for (const std::string& pattern : matching) {
        for (std::string& name : kestrow::matching(supported, pattern)) found.insert(std::move(name));
    }
    // Not formatModelFiles: its filter for repository paths would drop
    // supported names that carry a tag after their size.
    return ModelUtilities::sortedByModelSize({found.begin(), found.end()});
}

fs::path download(const std::string& variant, const std::optional<fs::path>& downloadBase, bool useBackgroundSession,
                  const std::string& from, const std::optional<std::string>& token, const std::string& endpoint,
                  const ProgressCallback& progressCallback, std::stop_token stopToken)
{
    try {
        const platform::ModelRepositoryClient client(downloadBase, token, endpoint, useBackgroundSession);
        // The slash right after the variant makes it the end of a folder name: "tiny" matches
        // "x-tiny/config.json" but not "x-tiny.en/config.json".
        std::string pattern = "*" + variant + "/*";
        // The stop token is copied for the listings, because the snapshot still needs it; only
        // that last use moves it.
        std::set<std::string> folders = modelFolders(client, from, pattern, stopToken);
        // Both no match and several matches lead to the second try.
        if (folders.size() != 1) {
            kestrow::Logging::debug(countWord(folders) + " models found matching " + inQuotes(pattern));
            pattern = "*openai*" + variant + "/*";
            folders = modelFolders(client, from, pattern, stopToken);
            if (folders.size() != 1) {
                throw WhisperError::modelsUnavailable(countWord(folders) + " models found matching " + inQuotes(pattern) + " in " +
                                                      platform::ModelRepositoryClient::describeRepo(from));
            }
        }
        // Exactly one folder is left on either path, so begin() is valid, and the set is not
        // changed again while this reference is in use.
        const std::string& folder = *folders.begin();
        kestrow::Logging::debug("Downloading model " + folder + "...");
        // Uses whichever pattern singled out the folder, so the files requested are the ones that
        // were matched in the listing.
        const fs::path snapshot = client.snapshot(
            from, revision, {pattern},
            [&](const platform::Progress& progress) {
                kestrow::Logging::debug(describe(progress));
                // An empty callback is allowed; progress is then only logged.
                if (progressCallback) progressCallback(progress);
            },
            std::move(stopToken));
        // The snapshot path is the root of the repository's files, so the model's own folder is
        // appended.
        return snapshot / folder;
    } catch (const std::exception& error) {
        kestrow::Logging::debug(error.what());
        // Rethrows the same exception object, so callers can still tell a WhisperError from a
        // cancellation or a network error by its type.
        throw;
    }
}

} // namespace vocalith::ModelDownloading
