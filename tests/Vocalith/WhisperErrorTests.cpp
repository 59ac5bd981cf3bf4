/*
 * Checks an error type that pairs a case with a message and is built through one factory function
 * per case. Equality takes both parts into account. Reading the description through either
 * accessor also writes the message to the log, while what() returns the same text silently, so the
 * tests install a LogCapture before they read and then inspect what arrived.
 */
#include "Vocalith/WhisperError.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "LogCapture.hpp"

namespace vocalith {
namespace {

using testing::LogCapture;

TEST(WhisperErrorTest, EqualWhenCaseAndMessageAgree)
{
    const auto error = WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    EXPECT_EQ(error, WhisperError::tokenizerUnavailable("Tokenizer is unavailable"));
    // The text is the same but the case differs, so comparing messages alone would wrongly pass as
    // equal.
    EXPECT_FALSE(error == WhisperError::modelsUnavailable("Tokenizer is unavailable"));
    EXPECT_FALSE(error == WhisperError::tokenizerUnavailable("Tokenizer is missing"));
}

TEST(WhisperErrorTest, EveryCaseCarriesItsMessageAsDescription)
{
    using C = WhisperError::Case;
    const std::vector<std::pair<WhisperError, C>> cases = {
        {WhisperError::tokenizerUnavailable("Tokenizer is unavailable"), C::tokenizerUnavailable},
        {WhisperError::modelsUnavailable("Model folder is not set."), C::modelsUnavailable},
        {WhisperError::prefillFailed(""), C::prefillFailed},
        {WhisperError::audioProcessingFailed("startIndex is outside the buffer size"), C::audioProcessingFailed},
        {WhisperError::decodingLogitsFailed("Unable to decode logits"), C::decodingLogitsFailed},
        {WhisperError::segmentingFailed("Invalid alignment matrix shape"), C::segmentingFailed},
        {WhisperError::loadAudioFailed("Unable to create audio buffer"), C::loadAudioFailed},
        {WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim"), C::prepareDecoderInputsFailed},
        {WhisperError::transcriptionFailed("Mel output is nil"), C::transcriptionFailed},
        {WhisperError::decodingFailed("Decoding failed"), C::decodingFailed},
        {WhisperError::microphoneUnavailable("m"), C::microphoneUnavailable},
        {WhisperError::initializationError("i"), C::initializationError},
    };
    // The description reads in the loop would log, so level none has to suppress them; the check
    // after the loop relies on this.
    LogCapture log(kestrow::Logging::LogLevel::none);
    for (const auto& [error, kind] : cases) {
        SCOPED_TRACE(error.message());
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.errorDescription(), error.message());
        EXPECT_EQ(error.description(), error.message());
        EXPECT_EQ(std::string(error.what()), error.message());
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST(WhisperErrorTest, EachReadOfTheDescriptionLogsAtErrorLevel)
{
    const auto error = WhisperError::decodingFailed("Language detection failed");
    {
        LogCapture log(kestrow::Logging::LogLevel::error);
        EXPECT_EQ(error.errorDescription(), "Language detection failed");
        EXPECT_EQ(error.description(), "Language detection failed");
        // Two reads leave two entries, one per accessor, so neither repeated text nor an earlier
        // read suppresses logging.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"Language detection failed", "Language detection failed"}));
        (void)error.what();
        EXPECT_EQ(log.messages().size(), 2u);
    }
    {
        // The first capture ended with its block, so the count starts afresh at one. The more
        // verbose debug level lets the error entry through as well.
        LogCapture log(kestrow::Logging::LogLevel::debug);
        (void)error.errorDescription();
        EXPECT_EQ(log.messages().size(), 1u);
    }
    try {
        // Handlers that know only std::runtime_error must still catch the error and find its
        // message in what().
        throw WhisperError::modelsUnavailable("Models are unavailable");
    } catch (const std::runtime_error& caught) {
        EXPECT_STREQ(caught.what(), "Models are unavailable");
    }
}

} // namespace
} // namespace vocalith
