/*
 * Tests how a model name is turned into a path on disk: from a given model folder, from the
 * download cache, or by fetching from a repository, here a fake one with a request counter. Each
 * test has its own temporary cache, and downloader() builds a new object per call, so what one
 * call leaves for the next is on disk. The recorded states and the request count show which of the
 * routes was taken. Later tests cover whole-repository lookups by pattern, errors, and the
 * handling of the access token.
 */
#include "KestrowCore/ModelDownloader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "KestrowCore/ModelDownloaderError.hpp"
#include "Platform/Http/HttpError.hpp"
#include "tests/Support/FakeModelRepository.hpp"
#include "tests/Support/LogCapture.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

using testsupport::LogCapture;
using testsupport::readFile;
using testsupport::TemporaryFolder;

// Creates the parent folders too. The file gets one byte, and the temporary stream closes it at
// the end of the statement, so it is on disk when the function returns.
void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

class ModelDownloaderTest : public ::testing::Test {
protected:
    // The base and small builds share the v1/turbo part of their paths, so a pattern that is too
    // wide would show up as an extra download.
    ModelDownloaderTest()
    {
        repository.addFile("config.json", "{}");
        repository.addFile("base/v1/turbo/AudioEncoder.mlmodelc/model.mil", "program");
        repository.addFile("base/v1/turbo/AudioEncoder.mlmodelc/weights/weight.bin", "weights");
        repository.addFile("base/v1/turbo/TextDecoder.mlmodelc/model.mil", "program");
        repository.addFile("small/v1/turbo/TextDecoder.mlmodelc/model.mil", "program");
    }

    ModelDownloader downloader(std::optional<std::string> modelFolder = std::nullopt)
    {
        return ModelDownloader(ModelDownloadConfig{cache.path().string(), "owner/models", std::nullopt, std::move(modelFolder), false,
                                                   repository.endpoint(), "main"});
    }
    // Cache layout: the base folder, then "models", the repository id, and the build's path inside
    // the repository.
    fs::path buildFolder() const { return cache.path() / "models/owner/models/base/v1/turbo"; }

    // The callback appends to states through this, so it may only be used while the fixture
    // exists.
    ModelDownloader::ModelStateCallback record()
    {
        return [this](ModelState state) { states.push_back(state); };
    }

    testsupport::FakeModelRepository repository{"owner/models"};
    TemporaryFolder cache;
    // The fields are not in path order: the third comes first, giving base/v1/turbo.
    const ModelInfo turbo{"v1", "turbo", "base", platform::coreml::MLComputeUnits::cpuAndNeuralEngine};
    std::vector<ModelState> states;
};

TEST_F(ModelDownloaderTest, ModelFolderWinsWithoutAnyTransferOrCallback)
{
    TemporaryFolder models;
    touch(models / "base/v1/turbo/AudioEncoder.mlmodelc/model.mil");
    // The folder comes once from the configuration and once from the call's argument; both must
    // lead to the same model.
    for (const bool fromConfig : {true, false}) {
        ModelDownloader made = downloader(fromConfig ? std::optional(models.path().string()) : std::nullopt);
        const fs::path url = made.resolveModel("AudioEncoder", turbo, fromConfig ? std::nullopt : std::optional(models.path()),
                                               std::nullopt, true, record());
        EXPECT_EQ(url, models / "base/v1/turbo/AudioEncoder.mlmodelc");
    }
    // Downloading was allowed in both calls, but a model found in a given folder reports no state
    // and sends no request.
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(repository.requests(), 0);
}

TEST_F(ModelDownloaderTest, PackageOnlyBuildResolvesToItsModelFileAndCompiledWins)
{
    TemporaryFolder models;
    const fs::path package = models / "base/v1/turbo/AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel";
    touch(package);
    // Only a package exists so far, and the result is the model file inside it, not the package
    // folder.
    EXPECT_EQ(downloader().resolveModelPath("AudioEncoder", turbo, models.path(), std::nullopt, false, {}), package.string());
    // Adding a compiled model next to the package changes the answer: the compiled one is
    // preferred.
    touch(models / "base/v1/turbo/AudioEncoder.mlmodelc/model.mil");
    EXPECT_EQ(downloader().resolveModel("AudioEncoder", turbo, models.path(), std::nullopt, false, {}),
              models / "base/v1/turbo/AudioEncoder.mlmodelc");
}

TEST_F(ModelDownloaderTest, DownloadsOnceThenFindsTheModelInTheCache)
{
    const fs::path url = downloader().resolveModel("AudioEncoder", turbo, std::nullopt, std::nullopt, true, record());
    EXPECT_EQ(url, buildFolder() / "AudioEncoder.mlmodelc");
    EXPECT_TRUE(fs::exists(url / "weights/weight.bin"));
    // Only the requested build is fetched, not the small one with the same version and name.
    EXPECT_FALSE(fs::exists(cache.path() / "models/owner/models/small"));
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));

    const int requests = repository.requests();
    states.clear();
    LogCapture log(Logging::LogLevel::debug);
    // A new downloader with downloading turned off can succeed only through the files the first
    // call left. It reports downloaded without downloading before it.
    EXPECT_EQ(downloader().resolveModel("AudioEncoder", turbo, std::nullopt, std::nullopt, false, record()), url);
    EXPECT_EQ(states, std::vector<ModelState>{ModelState::downloaded});
    // Even the file listing is not fetched again; the cache lookup is a download in offline mode,
    // as the log lines below show.
    EXPECT_EQ(repository.requests(), requests);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "[ModelDownloader] Searching for models matching \"base/v1/turbo/*\" in models/owner/models",
                                  "[ModelDownloader] Downloading model base/v1/turbo/* with offline mode: true",
                                  "[ModelDownloader] Found existing AudioEncoder in cache",
                              }));
}

TEST_F(ModelDownloaderTest, CacheMissWithDownloadDisabledFailsWithTheDisabledText)
{
    try {
        (void)downloader().resolveModel("AudioEncoder", turbo, std::nullopt, std::nullopt, false, record());
        FAIL();
    } catch (const ModelDownloaderError& error) {
        // The suffix about the disabled download sets this apart from the error for a model that
        // is missing even after a download.
        EXPECT_EQ(error, ModelDownloaderError::modelUnavailable("No model found for AudioEncoder (download disabled)"));
    }
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(repository.requests(), 0);
}

TEST_F(ModelDownloaderTest, CachedBuildWithoutTheModelDownloadsAgainOrFails)
{
    // The build folder exists but holds another model, so finding the folder alone must not count
    // as a hit.
    touch(buildFolder() / "Other.mlmodelc/model.mil");
    EXPECT_THROW((void)downloader().resolveModel("AudioEncoder", turbo, std::nullopt, std::nullopt, false, record()), ModelDownloaderError);
    EXPECT_TRUE(states.empty());

    // With downloading allowed, the same incomplete folder leads to a full download, not to an
    // error.
    EXPECT_EQ(downloader().resolveModel("AudioEncoder", turbo, std::nullopt, std::nullopt, true, record()),
              buildFolder() / "AudioEncoder.mlmodelc");
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
}

TEST_F(ModelDownloaderTest, ModelMissingAfterDownloadAndClientFailuresAreReported)
{
    // The download itself works, since its pattern names the build and not the model. The failure
    // comes from looking for the model afterwards, so the text has no suffix.
    try {
        (void)downloader().resolveModel("Missing", turbo, std::nullopt, std::nullopt, true, {});
        FAIL();
    } catch (const ModelDownloaderError& error) {
        EXPECT_STREQ(error.what(), "No model found for Missing");
    }
    // The build is on disk by now but the model is not, so the repository is asked again. Its HTTP
    // error arrives with its own type and status, not wrapped in a ModelDownloaderError.
    repository.setListingStatus(500);
    try {
        (void)downloader().resolveModel("Missing", turbo, std::nullopt, std::nullopt, true, {});
        FAIL();
    } catch (const platform::HttpError& error) {
        EXPECT_EQ(error.status(), 500);
    }
}

TEST_F(ModelDownloaderTest, OfflineDownloadWithNothingLocalNamesThePattern)
{
    // The last argument asks for offline mode, and the cache is empty.
    try {
        (void)downloader().downloadModel(turbo, std::nullopt, true);
        FAIL();
    } catch (const ModelDownloaderError& error) {
        EXPECT_STREQ(error.what(), "No models found matching \"base/v1/turbo/*\" in owner/models");
    }
}

TEST_F(ModelDownloaderTest, ResolveRepoUsesLocalFoldersThatHoldSomething)
{
    const fs::path local = cache.path() / "models/owner/models";
    // Without patterns there is nothing to look for, so the location is returned even though the
    // folder does not exist yet.
    EXPECT_EQ(downloader().resolveRepo({}, std::nullopt, false, {}), local);
    fs::create_directories(local / "base/v1");
    const std::string disabled = "No local models found for repo 'owner/models' and download is disabled.";
    // An existing but empty folder, a pattern that starts with a wildcard, and a folder that does
    // not exist all count as nothing found.
    for (const auto& patterns : std::vector<std::vector<std::string>>{{"base/v1/*"}, {"*/v1/*"}, {"small/*"}}) {
        try {
            (void)downloader().resolveRepo(patterns, std::nullopt, false, {});
            FAIL() << patterns.front();
        } catch (const ModelDownloaderError& error) {
            EXPECT_STREQ(error.what(), disabled.c_str());
        }
    }
    // The leftover of a killed download is no file of the repository.
    touch(local / "base/v1/.weights.bin.download-Xy12Zw");
    EXPECT_THROW((void)downloader().resolveRepo({"base/v1/*"}, std::nullopt, false, {}), ModelDownloaderError);
    touch(local / "base/v1/x");
    // Extra slashes in a pattern are ignored, so the second one is satisfied by the same file
    // under base.
    EXPECT_EQ(downloader().resolveRepo({"base/v1/*", "/base//*"}, std::nullopt, false, {}), local);
    // One unsatisfied pattern fails the whole call. The second starts with a wildcard and is not
    // accepted from local files, although base/v1/x would fit it.
    EXPECT_THROW((void)downloader().resolveRepo({"base/v1/*", "*/v1/*"}, std::nullopt, false, {}), ModelDownloaderError);
    EXPECT_EQ(repository.requests(), 0);
}

TEST_F(ModelDownloaderTest, ResolveRepoDownloadsAllPatternsWithProgress)
{
    std::int64_t completed = 0;
    // Two patterns from different parts of the repository are fetched in one call.
    const fs::path folder =
        downloader().resolveRepo({"small/*", "config.json"}, std::nullopt, true,
                                 [&](const platform::Progress& progress) { completed = progress.completedUnitCount(); });
    EXPECT_EQ(folder, cache.path() / "models/owner/models");
    EXPECT_TRUE(fs::exists(folder / "small/v1/turbo/TextDecoder.mlmodelc/model.mil"));
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    // Progress counts bytes over all files: 7 for "program" and 2 for "{}".
    EXPECT_EQ(completed, 9);
}

TEST_F(ModelDownloaderTest, TokenIsSentButNeverLoggedNorStored)
{
    const std::string token = "hf_never_in_logs_or_files";
    ModelDownloader withToken(
        ModelDownloadConfig{cache.path().string(), "owner/models", token, std::nullopt, false, repository.endpoint(), "main"});
    LogCapture log(Logging::LogLevel::debug);
    (void)withToken.resolveModel("AudioEncoder", turbo, std::nullopt, std::nullopt, true, {});
    (void)withToken.resolveRepo({"small/*"}, std::nullopt, true, {});
    // Shows that the token was really used; without this the searches below would prove nothing.
    EXPECT_EQ(repository.authorizations().back(), "Bearer " + token);
    for (const auto& message : log.messages()) EXPECT_EQ(message.find(token), std::string::npos) << message;
    // Walks the entire cache, so any bookkeeping files written beside the models are searched too.
    for (const auto& entry : fs::recursive_directory_iterator(cache.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(readFile(entry.path()).find(token), std::string::npos) << entry.path();
    }
}

TEST_F(ModelDownloaderTest, FetchFilenamesAndBaseFolders)
{
    // The wildcard also spans slashes, so it matches files inside the model folder of both builds.
    EXPECT_EQ(downloader().fetchFilenames({"*TextDecoder*"}, std::nullopt),
              (std::vector<std::string>{"base/v1/turbo/TextDecoder.mlmodelc/model.mil", "small/v1/turbo/TextDecoder.mlmodelc/model.mil"}));
    TemporaryFolder other;
    // A base folder passed to the call takes the place of the configured one.
    EXPECT_EQ(downloader().localRepoLocation(other.path()), other / "models/owner/models");
    ModelDownloader withoutBase(repository.endpoint(), "owner/models", std::nullopt, "main", true);
    // With no base folder in either place, the repository client's default is used.
    EXPECT_EQ(withoutBase.localRepoLocation(std::nullopt), platform::ModelRepositoryClient::defaultDownloadBase() / "models/owner/models");
}

} // namespace
} // namespace kestrow
