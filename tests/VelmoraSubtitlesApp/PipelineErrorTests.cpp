/*
 * Pins the Russian text of each pipeline error together with its kind, its numbers and its
 * equality. Errors come from the named factories, and the loop demands the same text from what()
 * and description(). The numbers are picked so that each form of the counted noun turns up.
 */
#include "VelmoraSubtitlesApp/PipelineError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

TEST(PipelineErrorTest, DescriptionsAreTheLogTexts)
{
    struct Case {
        PipelineError error;
        PipelineError::Case kind;
        std::string description;
    };
    // The noun follows the count: 21 ends in one and takes the singular "аудиоклипа", while 3
    // takes "аудиоклипов" after "Из". For titles 1, 3 and 11 give three different forms, and 11
    // goes with the many although it ends in one. 1234567 is written without group separators.
    const std::vector<Case> cases = {
        {PipelineError::noUsableAudioClips(3), PipelineError::Case::noUsableAudioClips,
         "Из 3 аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены."},
        {PipelineError::noUsableAudioClips(21), PipelineError::Case::noUsableAudioClips,
         "Из 21 аудиоклипа ни один не удалось прочитать. Недоступные медиа были пропущены."},
        {PipelineError::noUsableAudioClips(1234567), PipelineError::Case::noUsableAudioClips,
         "Из 1234567 аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены."},
        {PipelineError::noAudioClips(), PipelineError::Case::noAudioClips, "В проекте нет напрямую разрешимых аудиоклипов."},
        {PipelineError::nothingRecognized(), PipelineError::Case::nothingRecognized, "Речь не распознана — проверьте язык и звук клипов."},
        {PipelineError::builtInModelMissing(), PipelineError::Case::builtInModelMissing,
         "Модель распознавания Small не найдена. Установите её командой scripts/get-model в ~/.local/share/Velmora Subtitles/Models."},
        {PipelineError::titleCountMismatch(12, 11, 10), PipelineError::Case::titleCountMismatch,
         "После вставки в проекте 11 новых титров, из них подключённых 10, а ожидалось 12."},
        {PipelineError::titleCountMismatch(2, 1, 1), PipelineError::Case::titleCountMismatch,
         "После вставки в проекте 1 новый титр, из них подключённых 1, а ожидалось 2."},
        {PipelineError::titleCountMismatch(2, 3, 3), PipelineError::Case::titleCountMismatch,
         "После вставки в проекте 3 новых титра, из них подключённых 3, а ожидалось 2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.description);
        EXPECT_EQ(c.error.description(), c.description);
    }
    EXPECT_EQ(PipelineError::noUsableAudioClips(3).total(), 3);
    // Equality covers the carried numbers as well as the kind, so 3 and 4 clips make different
    // errors.
    EXPECT_EQ(PipelineError::noUsableAudioClips(3), PipelineError::noUsableAudioClips(3));
    EXPECT_FALSE(PipelineError::noUsableAudioClips(3) == PipelineError::noUsableAudioClips(4));
    // The factory takes expected, titles, connected, but the text names the expected count last.
    // Three different numbers make a swapped pair show up.
    const auto mismatch = PipelineError::titleCountMismatch(12, 11, 10);
    EXPECT_EQ(mismatch.expected(), 12);
    EXPECT_EQ(mismatch.titles(), 11);
    EXPECT_EQ(mismatch.connected(), 10);
    EXPECT_FALSE(mismatch == PipelineError::titleCountMismatch(12, 11, 11));
}

} // namespace
} // namespace velmora::app
