/*
 * Checks the two ways a TranscriptionError is made here: the case each reports, its Russian
 * message, and the audio path that the empty-result one keeps.
 */
#include "VelmoraSpeech/TranscriptionError.hpp"

#include <gtest/gtest.h>

namespace velmora::speech {
namespace {

TEST(TranscriptionErrorTest, DescriptionsNameTheFileOrTheMissingModel)
{
    const TranscriptionError empty = TranscriptionError::emptyResult("/tmp/clips/clip 3.m4a");
    EXPECT_EQ(empty.errorCase(), TranscriptionError::Case::emptyResult);
    // The message takes only the file name, space included; the full path stays in audioURL().
    EXPECT_STREQ(empty.what(), "Whisper не распознал речь в clip 3.m4a");
    EXPECT_EQ(empty.audioURL(), std::filesystem::path("/tmp/clips/clip 3.m4a"));

    const TranscriptionError notLoaded = TranscriptionError::modelNotLoaded();
    EXPECT_EQ(notLoaded.errorCase(), TranscriptionError::Case::modelNotLoaded);
    EXPECT_STREQ(notLoaded.what(), "Модель распознавания не загружена");
}

} // namespace
} // namespace velmora::speech
