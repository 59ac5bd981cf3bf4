/*
 * Turns a size name into an installed model folder. install() first looks at what already stands
 * at the target, then lists the repository, picks the files the converter needs, and fetches and
 * verifies them one by one. Once all have passed, convertAndInstall() builds the new folder beside
 * the target and renames it into place. The manifest ties the runs together: it marks a folder as
 * this installer's own, which decides whether a later run leaves it, replaces it or refuses to
 * touch it. Failures of the service, the disk and the converter are translated to
 * ModelInstallError on the way out, while cancellation keeps its own type.
 */
#include "tools/ModelInstaller/ModelInstaller.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/AtomicWrite.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/ModelRepository/ModelRepositoryClient.hpp"
#include "Platform/ModelRepository/ModelRepositoryError.hpp"
#include "tools/ModelInstaller/FileDigest.hpp"
#include "tools/ModelInstaller/ModelInstallError.hpp"

namespace velmora::tools {

namespace fs = std::filesystem;

namespace {

// These are looked for as directories and the tokenizer as a regular file, both in an existing
// folder and in the converter's output.
constexpr std::array<std::string_view, 3> compiledModels = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"};
constexpr std::string_view tokenizerFile = "tokenizer.json";

// Fetched when listed; the converter copies the tokenizer's beside the models.
constexpr std::array<std::string_view, 9> companionFiles = {"tokenizer_config.json",
                                                            "vocab.json",
                                                            "merges.txt",
                                                            "special_tokens_map.json",
                                                            "added_tokens.json",
                                                            "normalizer.json",
                                                            "generation_config.json",
                                                            "preprocessor_config.json",
                                                            "model.safetensors.index.json"};
constexpr std::string_view singleWeights = "model.safetensors";
// A glob for fnmatch, where [0-9]* means one digit and then anything:
// model-00001-of-00002.safetensors matches, model.safetensors does not. It views a literal, so
// data() ends in a null as fnmatch needs.
constexpr std::string_view shardPattern = "model-[0-9]*-of-[0-9]*.safetensors";

// The size becomes part of a repository name and of folder names, so it must stay a single path
// component. "large-v3" and "small.en" pass; "Small", "a/b" and "a..b" do not.
bool isSizeName(const std::string& size)
{
    return !size.empty() && size.front() != '.' && size.find("..") == std::string::npos &&
           std::all_of(size.begin(), size.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

// The index, model.safetensors.index.json, ends in .json and so does not count as weights.
bool isWeights(const std::string& name) { return name.ends_with(".safetensors"); }

// Removes a folder of this run's when the run fails.
class ScratchFolder {
public:
    // Clears what a killed run may have left under this name but creates nothing, because the
    // converter expects an output folder that does not exist yet.
    explicit ScratchFolder(fs::path path) : path_(std::move(path))
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Runs after success too. The staging folder has then been renamed away, so there is nothing
    // left at its path to remove. Errors are dropped because a destructor must not throw.
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still relies on it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

// Runs a step of the local side; a file-system failure becomes localCopyFailed.
template <typename Step>
auto onDisk(Step&& step)
{
    // std::filesystem errors derive from std::system_error and are caught here. A
    // ModelInstallError thrown inside the step does not, so it passes through with its own case.
    try {
        return step();
    } catch (const std::system_error& error) {
        throw ModelInstallError::localCopyFailed(error.what());
    }
}

// A failure of the service or of the download cache, as the installer reports it.
[[noreturn]] void rethrowFetchFailure(const std::string& repository)
{
    // Rethrows the exception being handled in order to sort it by type, so this may only be called
    // from inside a catch block. An exception of neither type below leaves unchanged.
    try {
        throw;
    } catch (const platform::HttpError& error) {
        if (error.kind() == platform::HttpError::Case::fileWriteFailed) throw ModelInstallError::localCopyFailed(error.what());
        throw ModelInstallError::serviceUnavailable(repository, error.what());
    } catch (const platform::ModelRepositoryError& error) {
        if (error.kind() == platform::ModelRepositoryError::Case::localCopyFailed) throw ModelInstallError::localCopyFailed(error.what());
        throw ModelInstallError::serviceUnavailable(repository, error.what());
    }
}

} // namespace

ModelInstaller::ModelInstaller(ModelInstallOptions options, Converter converter, ProgressHandler onProgress)
    : options_(std::move(options)),
      converter_(std::move(converter)),
      onProgress_(std::move(onProgress))
{
    // Reads options_ because the parameter has been moved from by now.
    if (!isSizeName(options_.size)) throw ModelInstallError::invalidSize(options_.size);
}

fs::path ModelInstaller::installedFolder() const { return options_.modelsFolder / folderName(options_.size); }

namespace {

// With the error_code overloads, an entry that is missing or cannot be examined counts as absent
// instead of throwing.
bool holdsModel(const fs::path& folder)
{
    std::error_code error;
    return fs::is_regular_file(folder / tokenizerFile, error) &&
           std::ranges::all_of(compiledModels, [&](std::string_view name) { return fs::is_directory(folder / name, error); });
}

} // namespace

// Looks at presence only; the contents are not hashed again.
bool ModelInstaller::isIntact(const fs::path& folder)
{
    std::error_code error;
    return fs::is_regular_file(folder / manifestName, error) && holdsModel(folder);
}

// Chooses from the listing without fetching anything. A missing config, tokenizer or set of
// weights is reported here, before the first download.
std::vector<platform::RepositoryFileInfo> ModelInstaller::checkpointFiles(const std::vector<platform::RepositoryFileInfo>& listed) const
{
    const std::string repo = repository(options_.size);
    const auto find = [&](std::string_view name) {
        return std::ranges::find_if(listed, [&](const platform::RepositoryFileInfo& file) { return file.name == name; });
    };
    std::vector<platform::RepositoryFileInfo> wanted;
    for (const std::string_view required : {std::string_view("config.json"), tokenizerFile}) {
        const auto found = find(required);
        if (found == listed.end()) throw ModelInstallError::missingFile(repo, std::string(required));
        wanted.push_back(*found);
    }
    for (const std::string_view companion : companionFiles) {
        // The index describes shards, so it is left out when the single weights file is listed. A
        // repository offering both forms yields model.safetensors alone.
        if (const auto found = find(companion);
            found != listed.end() && !(companion.ends_with(".index.json") && find(singleWeights) != listed.end())) {
            wanted.push_back(*found);
        }
    }
    // One file of weights when there is one, else the shards an index lists.
    if (const auto single = find(singleWeights); single != listed.end()) {
        wanted.push_back(*single);
    } else {
        if (find("model.safetensors.index.json") == listed.end()) throw ModelInstallError::missingFile(repo, std::string(singleWeights));
        for (const auto& file : listed) {
            if (::fnmatch(shardPattern.data(), file.name.c_str(), 0) == 0) wanted.push_back(file);
        }
    }
    return wanted;
}

// Compares the download with whatever the service listed, the cheap size check first and the hash
// after it. Weights must have both values listed; other files are checked against those that are
// there.
void ModelInstaller::verify(const platform::RepositoryFileInfo& file, const fs::path& local) const
{
    // Deletes the cached file before throwing, so that the next run does not pick up the refused
    // copy. It always throws, so the checks below can rely on the earlier ones having passed.
    const auto refuse = [&](const std::string& reason) {
        std::error_code ignored;
        fs::remove(local, ignored);
        throw ModelInstallError::verificationFailed(file.name, reason);
    };
    if (isWeights(file.name) && (!file.size || !file.sha256)) refuse("the service lists no size and SHA-256 for it");
    const std::uint64_t size = onDisk([&] { return fs::file_size(local); });
    if (file.size && size != *file.size) refuse(std::to_string(size) + " bytes instead of " + std::to_string(*file.size));
    if (file.sha256) {
        const std::string digest = onDisk([&] { return FileDigest::sha256(local); });
        // An exact text comparison, which relies on the listed digest being lower-case hex like
        // FileDigest's.
        if (digest != *file.sha256) refuse("SHA-256 " + digest + " instead of " + *file.sha256);
    }
}

namespace {

// A folder at the target that this installer did not write (no manifest).
bool isForeign(const fs::path& target)
{
    std::error_code error;
    // symlink_status does not follow the link, so even a dangling link at the target counts as
    // something to leave alone.
    return fs::exists(fs::symlink_status(target, error)) && !fs::exists(target / ModelInstaller::manifestName, error);
}

ModelInstallError foreignFolder(const fs::path& target)
{
    return ModelInstallError::localCopyFailed(target.string() + " holds a folder that this command did not install; move it away first");
}

} // namespace

// Past the two checks at the top, the target is either absent or a damaged install that has a
// manifest, which are the two states convertAndInstall may write over.
ModelInstaller::Outcome ModelInstaller::install(std::stop_token stop)
{
    const fs::path target = installedFolder();
    if (isIntact(target)) return Outcome::alreadyInstalled;
    // A folder this installer did not write (a model put there by hand) is
    // never replaced: used when it holds a model, refused otherwise.
    if (isForeign(target)) {
        if (holdsModel(target)) return Outcome::alreadyInstalled;
        throw foreignFolder(target);
    }
    const std::string repo = repository(options_.size);
    platform::ModelRepositoryClient client(options_.downloadBase, std::nullopt, options_.endpoint);
    client.setTimeouts(options_.timeouts);
    client.setKeepsPartialDownloads(true);
    std::vector<platform::RepositoryFileInfo> files;
    try {
        files = checkpointFiles(client.listFiles(repo, options_.revision, {"*"}, stop));
    } catch (const ModelInstallError&) {
        // Comes from checkpointFiles and already names the missing file.
        throw;
    } catch (const platform::CancellationError&) {
        // Passed on as it is, so the caller can tell a stop from a failure.
        throw;
    } catch (...) {
        rethrowFetchFailure(repo);
    }
    for (const auto& file : files) {
        fs::path local;
        try {
            local = client.fetchFile(
                repo, options_.revision, file.name,
                [&](const platform::Progress& progress) {
                    if (!onProgress_) return;
                    // Negative counts are raised to 0 before the cast; -1 would otherwise become
                    // 18446744073709551615.
                    onProgress_({file.name, static_cast<std::uint64_t>(std::max<std::int64_t>(0, progress.completedUnitCount())),
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(0, progress.totalUnitCount())), false});
                },
                stop);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (...) {
            rethrowFetchFailure(repo);
        }
        verify(file, local);
        // Reported after verify, so a refused file is never announced as finished. The total is 0
        // when the service lists no size.
        if (onProgress_) onProgress_({file.name, onDisk([&] { return fs::file_size(local); }), file.size.value_or(0), true});
    }
    convertAndInstall(client.localRepoLocation(repo), files);
    return Outcome::installed;
}

void ModelInstaller::convertAndInstall(const fs::path& cacheFolder, const std::vector<platform::RepositoryFileInfo>& files) const
{
    const fs::path target = installedFolder();
    const std::string name = folderName(options_.size);
    // Hidden siblings, which discovery never examines: the converter writes
    // into one, which then takes the model's name in one rename.
    onDisk([&] { fs::create_directories(options_.modelsFolder); });
    // All three sit in modelsFolder, next to the target, so the renames below stay within one
    // folder. For "small" this one is ".openai_whisper-small.checkpoint".
    ScratchFolder checkpoint(options_.modelsFolder / ("." + name + ".checkpoint"));
    ScratchFolder staging(options_.modelsFolder / ("." + name + ".installing"));
    ScratchFolder replaced(options_.modelsFolder / ("." + name + ".replaced"));

    // Exactly the verified files, linked from the cache so that nothing else there reaches the converter.
    onDisk([&] {
        fs::create_directories(checkpoint.path());
        for (const auto& file : files) {
            const fs::path link = checkpoint.path() / file.name;
            // A listed name may contain a subfolder, which must exist before the link is made.
            fs::create_directories(link.parent_path());
            std::error_code error;
            // A hard link cannot cross file systems, so a cache on another volume gets a symbolic
            // link instead. Only a failure of that second attempt throws.
            fs::create_hard_link(cacheFolder / file.name, link, error);
            if (error) fs::create_symlink(cacheFolder / file.name, link);
        }
    });
    try {
        converter_(checkpoint.path(), staging.path());
    } catch (const std::exception& error) {
        throw ModelInstallError::conversionFailed(error.what());
    }
    // A converter that returns normally is not taken at its word: the manifest written next
    // vouches for a finished conversion.
    if (!std::ranges::all_of(compiledModels, [&](std::string_view model) { return fs::is_directory(staging.path() / model); }) ||
        !fs::is_regular_file(staging.path() / tokenizerFile)) {
        throw ModelInstallError::conversionFailed("the converter left no complete model folder");
    }
    onDisk([&] {
        nlohmann::json manifest{{"repository", repository(options_.size)}, {"revision", options_.revision}};
        // A file listed without a digest is recorded as null.
        for (const auto& file : files) manifest["files"][file.name] = file.sha256 ? nlohmann::json(*file.sha256) : nlohmann::json();
        // Written before the rename, so the folder never appears at the target without it;
        // isForeign would otherwise disown it on the next run.
        platform::writeAtomically(staging.path() / manifestName, manifest.dump(2) + "\n");
        // A damaged install gives way; its folder comes back if the new one cannot take its place.
        // One put there by hand during the download is not.
        if (isForeign(target)) throw foreignFolder(target);
        // Whatever is still here has a manifest. It must be moved aside because a rename cannot
        // replace a folder that is not empty.
        const bool replacing = fs::exists(fs::symlink_status(target));
        if (replacing) fs::rename(target, replaced.path());
        try {
            fs::rename(staging.path(), target);
        } catch (const std::system_error&) {
            std::error_code ignored;
            // A failure to move the old folder back is ignored so that the error reported is the
            // one that stopped the install.
            if (replacing) fs::rename(replaced.path(), target, ignored);
            throw;
        }
    });
}

} // namespace velmora::tools
