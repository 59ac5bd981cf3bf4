/*
 * Runs ModelUtilities::loadTokenizer with a ModelRepositoryTokenizerFetcher against a fake
 * repository and a temporary cache folder. A load asks the fetcher for the tokenizer files, which
 * land under the cache in a folder named after the repository, and then builds the tokenizer from
 * that folder. The tests follow this path when it succeeds, when the folder is already filled,
 * when the service fails, when a stop is requested and when the repository has no tokenizer.
 * GoogleTest builds a new fixture for each test, so neither the cache nor the download counts
 * carry over.
 */
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/ModelRepositoryTokenizerFetcher.hpp"

#include "LogCapture.hpp"
#include "RepositoryFailures.hpp"
#include "TokenizerFixtures.hpp"
#include "Vocalith/ModelUtilities.hpp"
#include "Vocalith/WhisperError.hpp"
#include "Vocalith/WhisperTokenizerWrapper.hpp"
#include "tests/Support/FakeModelRepository.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace vocalith {
namespace {

namespace fs = std::filesystem;

class ModelRepositoryTokenizerFetcherTest : public ::testing::Test {
protected:
    ModelRepositoryTokenizerFetcherTest()
    {
        repository->addFile("tokenizer.json", testing::generatedTokenizerJSON());
        repository->addFile("tokenizer_config.json", velmora::tools::WhisperTokenizerFiles::tokenizerConfigJSON());
        // Gives the fetcher something it must leave alone: the first test expects zero downloads
        // of this file.
        repository->addFile("model.safetensors", "weights");
    }

    fs::path repositoryFolder() const { return cache / "models/openai/whisper-tiny"; }

    std::shared_ptr<WhisperTokenizer> load(TokenizerFetching& fetcher)
    {
        return ModelUtilities::loadTokenizer(ModelVariant::tiny, cache.path(), {}, false, &fetcher);
    }

    testsupport::TemporaryFolder cache;
    // Held by pointer so that a test can destroy the service halfway through and carry on with the
    // same cache.
    std::unique_ptr<testsupport::FakeModelRepository> repository =
        std::make_unique<testsupport::FakeModelRepository>("openai/whisper-tiny");
};

TEST_F(ModelRepositoryTokenizerFetcherTest, FetchesTheTokenizerFilesThenLoadsThemOffline)
{
    ModelRepositoryTokenizerFetcher fetcher(repository->endpoint());
    const auto fetched = load(fetcher);
    // The cast to a reference throws std::bad_cast if the loader returns another tokenizer type,
    // which fails the test.
    EXPECT_EQ(dynamic_cast<const WhisperTokenizerWrapper&>(*fetched).tokenizerFolder(), repositoryFolder());
    EXPECT_EQ(fetched->specialTokens().startOfTranscriptToken, 50258);
    EXPECT_EQ(repository->downloads("tokenizer.json"), 1);
    EXPECT_EQ(repository->downloads("tokenizer_config.json"), 1);
    EXPECT_EQ(repository->downloads("model.safetensors"), 0);

    repository.reset(); // the service is gone: the next load must not need it
    // Capturing starts after the first load, so the message looked for below can only come from
    // the second one.
    testing::LogCapture log(kestrow::Logging::LogLevel::debug);
    const auto offline = load(fetcher);
    EXPECT_EQ(dynamic_cast<const WhisperTokenizerWrapper&>(*offline).tokenizerFolder(), repositoryFolder());
    EXPECT_EQ(offline->encode("hello world"), fetched->encode("hello world"));
    EXPECT_THAT(log.messages(), ::testing::Contains("Loading tokenizer from " + repositoryFolder().string()));
}

TEST_F(ModelRepositoryTokenizerFetcherTest, AFetchReplacesALocalTokenizerWithoutConfiguration)
{
    // The folder must start without tokenizer_config.json, or its presence after the load would
    // not prove that a fetch took place.
    testing::writeTokenizerFiles(repositoryFolder(), false);
    ModelRepositoryTokenizerFetcher fetcher(repository->endpoint());
    (void)load(fetcher);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "tokenizer_config.json"));
}

TEST_F(ModelRepositoryTokenizerFetcherTest, FailuresOfTheServiceReachTheCallerAndLeaveNoTokenizer)
{
    for (const auto& failure : testing::repositoryFailures()) {
        SCOPED_TRACE(failure.name);
        // Each failure gets its own repository because arrange may change it, while the cache
        // folder is shared by all rounds. The check at the end of a round therefore also shows
        // that the next one starts without a tokenizer.json.
        testsupport::FakeModelRepository failing("openai/whisper-tiny");
        failing.addFile("tokenizer.json", testing::generatedTokenizerJSON());
        failing.addFile("tokenizer_config.json", velmora::tools::WhisperTokenizerFiles::tokenizerConfigJSON());
        ModelRepositoryTokenizerFetcher fetcher(failure.arrange(failing, "tokenizer.json"));
        try {
            (void)load(fetcher);
            // ADD_FAILURE records the failure without throwing, so the handler below does not see
            // it.
            ADD_FAILURE() << "loaded a tokenizer";
        } catch (const std::exception& error) {
            EXPECT_TRUE(failure.isExpected(error)) << error.what();
        }
        EXPECT_FALSE(fs::exists(repositoryFolder() / "tokenizer.json"));
    }
}

TEST_F(ModelRepositoryTokenizerFetcherTest, AStopRequestEndsTheFetch)
{
    repository->setBehaviour("tokenizer.json", testsupport::FakeModelRepository::Behaviour::held);
    ModelRepositoryTokenizerFetcher fetcher(repository->endpoint());
    std::stop_source stop;
    // Waiting until the request is held makes the stop arrive in the middle of the fetch and not
    // before it. The thread is declared after the stop source it refers to, so it is joined before
    // that source is destroyed.
    std::jthread canceller([&] {
        repository->loopback().waitUntilHeld();
        stop.request_stop();
    });
    EXPECT_THROW((void)ModelUtilities::loadTokenizer(ModelVariant::tiny, cache.path(), {}, false, &fetcher, stop.get_token()),
                 platform::CancellationError);
    EXPECT_FALSE(fs::exists(repositoryFolder() / "tokenizer.json"));
}

TEST_F(ModelRepositoryTokenizerFetcherTest, ARepositoryWithoutTokenizerIsUnavailable)
{
    testsupport::FakeModelRepository empty("openai/whisper-tiny");
    empty.addFile("README.md", "no tokenizer here");
    ModelRepositoryTokenizerFetcher fetcher(empty.endpoint());
    try {
        (void)load(fetcher);
        // Only WhisperError is caught below; an exception of another type leaves the test body and
        // GoogleTest reports it as a failure.
        ADD_FAILURE() << "loaded a tokenizer";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Case::tokenizerUnavailable);
        EXPECT_EQ(error.message(), "No tokenizer.json in models/openai/whisper-tiny at " + empty.endpoint());
    }
}

} // namespace
} // namespace vocalith
