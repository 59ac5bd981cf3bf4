/*
 * Checks how models and the model-support table are fetched, against a fake repository served on
 * this machine. The download tests follow a variant name through one or two pattern searches to a
 * single folder in the cache, and check that failures and a stop request leave no model file
 * behind. The table tests fetch a config file, and expect the built-in table with one logged
 * reason whenever that file is missing, unreadable, too large or out of reach. Tests that run
 * through several cases create a new repository and cache for each, so nothing carries over.
 */
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/ModelDownloading.hpp"

#include "KestrowCore/ModelUtilities.hpp"
#include "LogCapture.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "RepositoryFailures.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/ModelUtilities.hpp"
#include "Vocalith/WhisperError.hpp"
#include "Vocalith/WhisperTokenizerWrapper.hpp"
#include "tests/Support/FakeModelRepository.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperModelGenerator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vocalith {
namespace {

namespace fs = std::filesystem;
namespace generator = velmora::tools::WhisperModelGenerator;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testsupport::readFile;

constexpr const char* repo = "owner/models";

// Nothing listens on this port, so a connection fails without leaving the machine.
std::string unreachable() { return "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()); }

// A model-support table whose one row is this machine's.
std::string tableForThisDevice(const std::string& name, const std::vector<std::string>& supported)
{
    // The row is keyed by the name of the machine running the test, so a lookup finds it anywhere.
    // The first supported model doubles as the default, so the list must not be empty.
    const nlohmann::json row = {{"identifiers", {ModelDownloading::deviceName()}},
                                {"models", {{"default", supported.front()}, {"supported", supported}}}};
    return nlohmann::json{{"name", name}, {"version", "1"}, {"device_support", {row}}}.dump();
}

// Compares the name and the number of rows, not their content. That is enough to tell it from the
// tables built by tableForThisDevice as long as their names differ from the built-in one.
bool isBuiltInTable(const ModelSupportConfig& config)
{
    return config.repoName == Constants::fallbackModelSupportConfig().repoName &&
           config.deviceSupports.size() == Constants::fallbackModelSupportConfig().deviceSupports.size();
}

class ModelDownloadingTest : public ::testing::Test {
protected:
    // Sends the request to the fake repository and stores into this test's own cache.
    fs::path download(const std::string& variant, const ModelDownloading::ProgressCallback& onProgress = {})
    {
        return ModelDownloading::download(variant, cache.path(), false, repo, std::nullopt, repository.endpoint(), onProgress);
    }
    ModelSupportConfig fetchConfig(const std::string& endpoint, const std::string& configName = "config.json")
    {
        return ModelDownloading::fetchModelSupportConfig(repo, cache.path(), std::nullopt, configName, endpoint);
    }
    // Where downloaded files land: the repository name, with its slash, becomes two folder levels
    // below "models".
    fs::path repositoryFolder() const { return cache / "models" / repo; }

    // GoogleTest builds a new fixture for each test, so both start empty. Tests with a table of
    // cases shadow them with locals.
    testsupport::FakeModelRepository repository{repo};
    testsupport::TemporaryFolder cache;
};

TEST_F(ModelDownloadingTest, DownloadsTheOpenaiFolderOfTheVariantAndItsModelsLoad)
{
    // The source models live outside the cache, so what is later loaded from the cache can only
    // have come through the download.
    testsupport::TemporaryFolder generated;
    generator::writeModelFolder(generated / "openai_whisper-tiny", velmora::tools::WhisperModelConfig::tiny());
    repository.addFolder(generated / "openai_whisper-tiny", "openai_whisper-tiny/");
    repository.addFile("distil_whisper-tiny/AudioEncoder.mlmodelc/model.mil", "another tiny");
    repository.addFile("openai_whisper-tiny.en/AudioEncoder.mlmodelc/model.mil", "english only");
    repository.addFile("config.json", "{}");

    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    const fs::path folder = download("tiny", [&](const platform::Progress& progress) {
        reports.emplace_back(progress.completedUnitCount(), progress.totalUnitCount());
    });

    EXPECT_EQ(folder, repositoryFolder() / "openai_whisper-tiny");
    std::vector<std::string> messages = log.messages();
    // Progress lines are left out so that the exact list below covers the search and download
    // steps alone.
    std::erase_if(messages, [](const std::string& message) { return message.starts_with("Progress: "); });
    EXPECT_THAT(messages, ElementsAre("Searching for models matching \"*tiny/*\" in models/owner/models",
                                      "Multiple models found matching \"*tiny/*\"",
                                      "Searching for models matching \"*openai*tiny/*\" in models/owner/models",
                                      "Downloading model openai_whisper-tiny..."));
    ASSERT_FALSE(reports.empty());
    // Guards the next check, which a last report of 0 of 0 would also pass.
    EXPECT_GT(reports.back().second, 0);
    EXPECT_EQ(reports.back().first, reports.back().second);
    // Pairs compare by the completed count first, so this shows that progress never goes
    // backwards.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(repository.downloads("distil_whisper-tiny/AudioEncoder.mlmodelc/model.mil"), 0);
    EXPECT_EQ(repository.downloads("openai_whisper-tiny.en/AudioEncoder.mlmodelc/model.mil"), 0);

    // Loading the four models shows that their files arrived complete and in the right places,
    // which the folder's path alone would not.
    const auto mel = platform::coreml::MLModel::load(folder / generator::melSpectrogramName);
    const auto encoder = platform::coreml::MLModel::load(folder / generator::audioEncoderName);
    const auto decoder = platform::coreml::MLModel::load(folder / generator::textDecoderName);
    const auto prefill = platform::coreml::MLModel::load(folder / generator::contextPrefillName);
    EXPECT_TRUE(mel->modelDescription().inputDescriptionsByName.contains("audio"));
    EXPECT_EQ(kestrow::ModelUtilities::getModelOutputDimension(encoder.get(), "encoder_output_embeds", 1), 64);
    EXPECT_EQ(kestrow::ModelUtilities::getModelOutputDimension(decoder.get(), "logits", 2), 51865);
    EXPECT_TRUE(prefill->modelDescription().inputDescriptionsByName.contains("task"));
    // The folder carries its tokenizer, so nothing more is fetched for it.
    const auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, cache.path(), {folder}, false);
    // The cast to a reference throws if the tokenizer is of another type, which fails the test.
    EXPECT_EQ(dynamic_cast<const WhisperTokenizerWrapper&>(*tokenizer).tokenizerFolder(), folder);
}

TEST_F(ModelDownloadingTest, ChoosesTheOneFolderEndingInTheVariantOrFailsNamingTheSecondSearch)
{
    struct Case {
        std::string variant;
        std::vector<std::string> folders;
        // One field serves both outcomes. If a row that should fail succeeds, the folder
        // comparison fails, and if a row that should succeed throws, the message comparison does.
        std::string expected; // the folder fetched, or the message of the failure
    };
    // "base" has one match, so the first search settles it even without "openai" in the name.
    // "large-v3" has two, and the second search drops the distil folder; the turbo folder matches
    // neither, since its name goes on after "large-v3". In the last row both folders contain
    // "openai", so the second search is still ambiguous and the call fails.
    const std::vector<Case> cases = {
        {"base", {"org_whisper-base", "org_whisper-base.en", "org_whisper-small"}, "org_whisper-base"},
        {"tiny", {"openai_whisper-tiny", "distil_whisper-tiny"}, "openai_whisper-tiny"},
        {"large-v3",
         {"openai_whisper-large-v3", "distil-whisper_distil-large-v3", "openai_whisper-large-v3-turbo"},
         "openai_whisper-large-v3"},
        {"small", {"openai_whisper-tiny"}, "No models found matching \"*openai*small/*\" in models/owner/models"},
        {"small",
         {"openai_whisper-small", "openai-archive_whisper-small"},
         "Multiple models found matching \"*openai*small/*\" in models/owner/models"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.variant + " among " + ::testing::PrintToString(test.folders));
        testsupport::FakeModelRepository repository{repo};
        testsupport::TemporaryFolder cache;
        // Each file holds the name of its own folder, so its content later tells which folder was
        // fetched.
        for (const std::string& folder : test.folders) repository.addFile(folder + "/weights.bin", folder);
        try {
            const fs::path folder =
                ModelDownloading::download(test.variant, cache.path(), false, repo, std::nullopt, repository.endpoint());
            EXPECT_EQ(folder, cache / "models" / repo / test.expected);
            EXPECT_EQ(readFile(folder / "weights.bin"), test.expected);
            for (const std::string& other : test.folders) {
                if (other != test.expected) {
                    // The folders that were not chosen must not have been requested at all, not
                    // merely be absent from the result.
                    EXPECT_EQ(repository.downloads(other + "/weights.bin"), 0) << other;
                }
            }
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Case::modelsUnavailable);
            EXPECT_EQ(error.message(), test.expected);
        }
    }
}

TEST_F(ModelDownloadingTest, FailuresOfTheServiceReachTheCallerAndLeaveNoModelFile)
{
    for (const auto& failure : testing::repositoryFailures()) {
        SCOPED_TRACE(failure.name);
        testsupport::FakeModelRepository repository{repo};
        testsupport::TemporaryFolder cache;
        repository.addFile("openai_whisper-tiny/weights.bin", std::string(4096, 'w'));
        // Sets up the failure for this one file and returns the endpoint to call, which is why the
        // repository's own endpoint is not used below.
        const std::string endpoint = failure.arrange(repository, "openai_whisper-tiny/weights.bin");
        try {
            (void)ModelDownloading::download("tiny", cache.path(), false, repo, std::nullopt, endpoint);
            // Recording a failure does not leave the try block by exception, so the check for a
            // leftover file still runs.
            ADD_FAILURE() << "downloaded";
        } catch (const std::exception& error) {
            EXPECT_TRUE(failure.isExpected(error)) << error.what();
        }
        EXPECT_FALSE(fs::exists(cache / "models" / repo / "openai_whisper-tiny/weights.bin"));
    }
}

TEST_F(ModelDownloadingTest, AStopRequestEndsTheDownload)
{
    repository.addFile("openai_whisper-tiny/weights.bin", std::string(4096, 'w'));
    repository.setBehaviour("openai_whisper-tiny/weights.bin", testsupport::FakeModelRepository::Behaviour::held);
    std::stop_source stop;
    // Waits until the repository is holding the request, so the stop arrives in the middle of the
    // transfer and not before it. Declared after stop, the thread is joined before stop is
    // destroyed.
    std::jthread canceller([&] {
        repository.loopback().waitUntilHeld();
        stop.request_stop();
    });
    EXPECT_THROW(
        (void)ModelDownloading::download("tiny", cache.path(), false, repo, std::nullopt, repository.endpoint(), {}, stop.get_token()),
        platform::CancellationError);
    // The cancelled file must not appear under its final name, where it could be taken for a
    // complete one.
    EXPECT_FALSE(fs::exists(repositoryFolder() / "openai_whisper-tiny/weights.bin"));
}

TEST_F(ModelDownloadingTest, FetchesTheRepositorysModelSupportTable)
{
    repository.addFile("config.json", tableForThisDevice("test-models", {"openai_whisper-small", "openai_whisper-tiny"}));
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    const ModelSupportConfig config = fetchConfig(repository.endpoint());
    EXPECT_EQ(config.repoName, "test-models");
    // Looks at the first message alone; what the fetch logs after it is left open.
    EXPECT_EQ(log.messages().front(), "Searching for config file matching \"config.json\" in owner/models");
    const ModelSupport support =
        ModelDownloading::recommendedRemoteModels(repo, cache.path(), std::nullopt, "config.json", repository.endpoint());
    // tableForThisDevice makes the first supported model the default, so this also shows that the
    // row for this machine was the one used.
    EXPECT_EQ(support.defaultModel, "openai_whisper-small");
    EXPECT_EQ(support.supported, (std::vector<std::string>{"openai_whisper-small", "openai_whisper-tiny"}));
}

TEST_F(ModelDownloadingTest, TakesTheFirstListedOfSeveralConfigFiles)
{
    // Added first and so listed first, although "config.json" would come first in alphabetical
    // order. The result therefore shows that the listing order decides.
    repository.addFile("nested/config.json", tableForThisDevice("first", {"openai_whisper-tiny"}));
    repository.addFile("config.json", tableForThisDevice("second", {"openai_whisper-base"}));
    testing::LogCapture log(kestrow::Logging::LogLevel::info);
    // The star also matches across a slash and matches nothing at all, so the pattern finds both
    // files.
    EXPECT_EQ(fetchConfig(repository.endpoint(), "*config.json").repoName, "first");
    EXPECT_THAT(log.messages(), ::testing::Contains("Multiple config files found (2): [\"nested/config.json\", \"config.json\"]. "
                                                    "Using first matching file: nested/config.json"));
}

TEST_F(ModelDownloadingTest, FallsBackToTheBuiltInTableWhenTheRepositorysCannotBeHad)
{
    struct Case {
        std::string name;
        // Absent and empty are different cases: without a value the file does not exist and the
        // search finds nothing, while an empty file is fetched and then fails to parse.
        std::optional<std::string> content; // of "config.json"; absent: not in the repository
        std::string logged;                 // start of the message that says why
    };
    const std::vector<Case> cases = {
        {"no config file", std::nullopt, "No config files found matching \"config.json\" in owner/models, using fallback"},
        {"not JSON", "{\"name\": ", "Fetch model support config failed with error: "},
        {"JSON of another shape", R"({"name": "n", "version": "1", "device_support": {}})",
         "Fetch model support config failed with error: "},
        {"empty file", "", "Fetch model support config failed with error: "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::FakeModelRepository repository{repo};
        // Keeps the repository from being empty, so the first case is about no file matching.
        repository.addFile("other.json", "{}");
        if (test.content) repository.addFile("config.json", *test.content);
        testing::LogCapture log(kestrow::Logging::LogLevel::info);
        EXPECT_TRUE(isBuiltInTable(fetchConfig(repository.endpoint())));
        // Exactly one message at this level or above: the reason for falling back is logged once.
        // The search message is logged at debug level and is not captured here.
        EXPECT_THAT(log.messages(), ElementsAre(StartsWith(test.logged)));
    }
    for (const auto& failure : testing::repositoryFailures()) {
        SCOPED_TRACE(failure.name);
        testsupport::FakeModelRepository repository{repo};
        repository.addFile("config.json", tableForThisDevice("test-models", {"openai_whisper-tiny"}));
        // The config file is in the repository and valid, so the fallback below can only come from
        // the arranged failure.
        const std::string endpoint = failure.arrange(repository, "config.json");
        testing::LogCapture log(kestrow::Logging::LogLevel::error);
        EXPECT_TRUE(isBuiltInTable(fetchConfig(endpoint)));
        EXPECT_THAT(log.messages(), ElementsAre(StartsWith("Fetch model support config failed with error: ")));
    }
}

TEST_F(ModelDownloadingTest, ATableLargerThan32MBIsNotRead)
{
    std::string padded = tableForThisDevice("test-models", {"openai_whisper-tiny"});
    // Pads the table to 33554433 bytes, one more than 32 times 1048576. Spaces after a JSON
    // document are allowed, so the size is the one reason left to refuse it.
    padded.append((std::size_t{32} << 20) + 1 - padded.size(), ' '); // still valid JSON
    repository.addFile("config.json", std::move(padded));
    testing::LogCapture log(kestrow::Logging::LogLevel::error);
    EXPECT_TRUE(isBuiltInTable(fetchConfig(repository.endpoint())));
    // The message names the file in the cache, so the size is judged on the downloaded copy.
    EXPECT_THAT(log.messages(), ElementsAre("Fetch model support config failed with error: Model support config " +
                                            (repositoryFolder() / "config.json").string() + " is larger than 32 MB"));
}

TEST_F(ModelDownloadingTest, AvailableModelsAreTheSupportedOnesThatMatchOnceEachBySize)
{
    // A size tag after a size other than large ("small_216MB") stays: it is
    // a supported model like any other.
    repository.addFile("config.json",
                       tableForThisDevice("test-models", {"openai_whisper-large-v3", "openai_whisper-small_216MB",
                                                          "openai_whisper-small.en", "openai_whisper-tiny", "openai_whisper-base"}));
    // Only the patterns differ between the calls below; the repository, cache and table stay the
    // same.
    const auto available = [&](const std::vector<std::string>& patterns) {
        return ModelDownloading::fetchAvailableModels(repo, patterns, cache.path(), std::nullopt, "config.json", repository.endpoint());
    };
    // The repeated pattern adds no second entry, and tiny comes first although its pattern is
    // second and the table lists it after the small models. Within one size, small.en precedes
    // small_216MB, again unlike the table.
    EXPECT_THAT(available({"*small*", "*tiny", "*small*"}),
                ElementsAre("openai_whisper-tiny", "openai_whisper-small.en", "openai_whisper-small_216MB"));
    EXPECT_THAT(available({"*"}), ElementsAre("openai_whisper-tiny", "openai_whisper-base", "openai_whisper-small.en",
                                              "openai_whisper-small_216MB", "openai_whisper-large-v3"));
    // An empty pattern list selects nothing; asking for everything takes "*".
    EXPECT_TRUE(available({}).empty());
    EXPECT_TRUE(available({"*medium*"}).empty());
}

TEST_F(ModelDownloadingTest, WithoutTheServiceTheRecommendationsComeFromTheBuiltInTable)
{
    // Both calls below use the same dead endpoint, and neither may throw: the failed fetch ends in
    // the built-in table.
    const std::string endpoint = unreachable();
    EXPECT_EQ(ModelDownloading::recommendedRemoteModels(repo, cache.path(), std::nullopt, "config.json", endpoint),
              ModelDownloading::recommendedModels());
    // Every row of the built-in table supports both tiny models.
    EXPECT_THAT(ModelDownloading::fetchAvailableModels(repo, {"*tiny*"}, cache.path(), std::nullopt, "config.json", endpoint),
                ElementsAre("openai_whisper-tiny", "openai_whisper-tiny.en"));
}

} // namespace
} // namespace vocalith
