/*
 * Compares the text L10n::error() gives for each listed exception with its expected Russian and
 * English wording. A test builds a table of ErrorCase values with held(), and expectMessages()
 * runs that table once per interface language, with strings loaded by tableFor(). Texts are
 * matched whole, so a changed word, quotation mark or decimal sign fails the case.
 */
#include "AppTestSupport.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/PipelineError.hpp"

#include "VelmoraCore/AudioExportError.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/RationalTimeError.hpp"
#include "VelmoraSpeech/TranscriptionError.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchiveError.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::app {
namespace {

// The base pointer lets one table mix error types. L10n::error() is handed the exception by its
// base, so the concrete type behind the pointer must survive. Ownership is shared because the
// elements of an initializer list can only be copied, which rules out std::unique_ptr.
struct ErrorCase {
    std::shared_ptr<const std::exception> error;
    std::string russian;
    std::string english;
};

// Puts an error on the heap under its own type and only then converts the pointer to the base.
// Copying into a std::exception object instead would slice off the type and the values the message
// needs.
template <class Error>
std::shared_ptr<const std::exception> held(Error error)
{
    return std::make_shared<const Error>(std::move(error));
}

// Loads the strings for a language from the resources folder, with the language's raw value as the
// localisation name.
StringTable tableFor(AppLanguage language)
{
    // The guard needs a name: an unnamed temporary would end at this semicolon, before
    // resourcesFolder() runs. As a local it lasts until the returned table is built.
    apptest::ScopedEnvironment noOverride("VELMORA_RESOURCES_DIR", std::nullopt);
    return StringTable::forLocalisation(AppPaths::resourcesFolder(), {std::string(rawValue(language))});
}

// Runs the cases under each language in turn. Any language but English is held to the Russian
// text, so a third one would need its own column in ErrorCase.
void expectMessages(const std::vector<ErrorCase>& cases)
{
    for (const auto language : allAppLanguages) {
        const apptest::InterfaceLanguage interface(language, tableFor(language));
        for (const auto& c : cases) {
            // A failure then prints the error's own description, which tells the cases of a table
            // apart.
            SCOPED_TRACE(c.error->what());
            EXPECT_EQ(L10n::error(interface.localizer(), *c.error), language == AppLanguage::english ? c.english : c.russian);
        }
    }
}

TEST(L10nErrorTest, PipelineErrors)
{
    // The count steers the wording: 3 gives "None of the 3 audio clips", 1 the separate sentence
    // "The 1 audio clip". For titleCountMismatch(12, 11, 10) the expected count is the first
    // argument but comes last in the text, after the 11 new titles and the 10 connected ones.
    expectMessages({
        {held(PipelineError::noUsableAudioClips(3)), "Из 3 аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены.",
         "None of the 3 audio clips could be read. Unavailable media were skipped."},
        {held(PipelineError::noUsableAudioClips(1)), "Из 1 аудиоклипа ни один не удалось прочитать. Недоступные медиа были пропущены.",
         "The 1 audio clip could not be read. Unavailable media were skipped."},
        {held(PipelineError::noAudioClips()), "В проекте нет напрямую разрешимых аудиоклипов.",
         "The project has no directly resolvable audio clips."},
        {held(PipelineError::nothingRecognized()), "Речь не распознана — проверьте язык и звук клипов.",
         "No speech was recognized. Check the language and the sound of the clips."},
        {held(PipelineError::builtInModelMissing()),
         "Модель распознавания Small не найдена. Установите её командой scripts/get-model в ~/.local/share/Velmora Subtitles/Models.",
         "The Small recognition model was not found. Install it with scripts/get-model into ~/.local/share/Velmora Subtitles/Models."},
        {held(PipelineError::titleCountMismatch(12, 11, 10)),
         "После вставки в проекте 11 новых титров, из них подключённых 10, а ожидалось 12.",
         "After the insertion the project has 11 new titles, 10 of them connected, where 12 were expected."},
    });
}

TEST(L10nErrorTest, TimelineDocumentErrors)
{
    // Paths and the faulty time text go in unchanged, with their spaces and Cyrillic, into the
    // English sentence too.
    expectMessages({
        {held(FCPXMLError::inputNotFound("/tmp/Мой проект/Cut 1.fcpxml")), "Файл не найден: /tmp/Мой проект/Cut 1.fcpxml",
         "File not found: /tmp/Мой проект/Cut 1.fcpxml"},
        {held(FCPXMLError::xmlInsideBundleNotFound("/tmp/Cut.fcpxmld")), "В пакете нет FCPXML: /tmp/Cut.fcpxmld",
         "The bundle contains no FCPXML: /tmp/Cut.fcpxmld"},
        {held(FCPXMLError::missingElement("sequence")), "В FCPXML отсутствует обязательный элемент <sequence>",
         "The FCPXML lacks the required element <sequence>"},
        // The attribute fills the first placeholder, the element the second.
        {held(FCPXMLError::invalidAttribute("sequence", "duration")), "Некорректный атрибут duration в <sequence>",
         "Invalid attribute duration in <sequence>"},
        {held(RationalTimeError::invalidFormat("1001/0s")), "Некорректное время FCPXML: 1001/0s", "Invalid FCPXML time: 1001/0s"},
        {held(RationalTimeError::zeroDenominator()), "Знаменатель времени не может быть равен нулю", "A time denominator cannot be zero"},
    });
}

TEST(L10nErrorTest, TranscriptionErrors)
{
    expectMessages({
        // Only the file's name, not its folder.
        {held(speech::TranscriptionError::emptyResult("/tmp/velmora-X/Интервью 2.m4a")), "Whisper не распознал речь в Интервью 2.m4a",
         "No speech was recognised in Интервью 2.m4a"},
        {held(speech::TranscriptionError::modelNotLoaded()), "Модель распознавания не загружена", "The recognition model is not loaded"},
    });
}

TEST(L10nErrorTest, PasteboardErrors)
{
    using Case = FinalCutClipboardArchiveError::Case;
    // These errors are built from nothing but their case, so the case alone picks the text.
    expectMessages({
        {held(FinalCutClipboardArchiveError(Case::invalidOuterArchive)), "Буфер Final Cut имеет неизвестную внешнюю структуру.",
         "The Final Cut pasteboard has an outer structure this application does not know."},
        {held(FinalCutClipboardArchiveError(Case::invalidInnerArchive)), "Не удалось разобрать внутренний архив Final Cut.",
         "The Final Cut pasteboard's inner archive could not be read."},
        {held(FinalCutClipboardArchiveError(Case::noBasicTitles)), "В скопированном образце не найдены Basic Title.",
         "The copied sample holds no Basic Title."},
        {held(FinalCutClipboardArchiveError(Case::noCustomTitle)), "В скопированном образце не найден служебный титр Custom.",
         "The copied sample holds no auxiliary Custom title."},
        {held(FinalCutClipboardArchiveError(Case::noKaraokeGradient)), "В скопированном образце не найдена подложка Karaoke Gradient.",
         "The copied sample holds no Karaoke Gradient backing."},
    });
}

TEST(L10nErrorTest, AudioExportErrors)
{
    // Unavailable media and a missing track show the full path, an empty output just the file
    // name. The percent sign in "disk full 100%" checks that an argument is not read as a format
    // itself.
    expectMessages({
        {held(AudioExportError::mediaUnavailable("/media/a.mov")), "Исходный файл недоступен: /media/a.mov",
         "The source file is unavailable: /media/a.mov"},
        {held(AudioExportError::noAudioTrack("/media/b.mov")), "В медиафайле нет звуковой дорожки: /media/b.mov",
         "The media file has no audio track: /media/b.mov"},
        // Numbers in the interface language's locale, unlike the error's own description.
        {held(AudioExportError::invalidRange(12.5, 3.0, 14.25)),
         "Аудиодиапазон вне файла: offset 12,500 с, duration 3,000 с, файл 14,250 с",
         "The audio range lies outside the file: offset 12.500 s, duration 3.000 s, file 14.250 s"},
        {held(AudioExportError::exportFailed("disk full 100%")), "Не удалось извлечь звук: disk full 100%",
         "Could not extract the audio: disk full 100%"},
        {held(AudioExportError::emptyOutput("/tmp/velmora-X/slice-0.m4a")), "Экспортированный аудиофайл пуст: slice-0.m4a",
         "The exported audio file is empty: slice-0.m4a"},
        {held(AudioExportError::cannotCreateExporter()), "AVFoundation не смог создать аудиоэкспортёр",
         "The audio exporter could not be created"},
    });
}

// The one file system error the user can mend names the name to shorten;
// the others keep their description (below).
TEST(L10nErrorTest, ANameTooLongForAFileSaysSo)
{
    // The error code picks this text, not a measured length: the name here takes 40 bytes in
    // UTF-8, far below 255. Only the last path component is shown, without /exports.
    expectMessages({
        {held(std::filesystem::filesystem_error("cannot export", "/exports/Очень длинное имя.fcpxmld",
                                                std::make_error_code(std::errc::filename_too_long))),
         "Имя «Очень длинное имя.fcpxmld» слишком длинное: в имени файла не больше 255 байт. Сократите его и повторите.",
         "The name “Очень длинное имя.fcpxmld” is too long: a file name holds at most 255 bytes. Shorten it and try again."},
    });
}

TEST(L10nErrorTest, OtherErrorsShowTheirOwnDescription)
{
    // The type is the same as in the test above but the code differs, so the special text must not
    // apply. The error is kept in a variable because its what() also supplies the expected text,
    // whose wording belongs to the standard library.
    const std::filesystem::filesystem_error fileError("cannot create", "/tmp/x", std::make_error_code(std::errc::permission_denied));
    expectMessages({
        {held(std::runtime_error("Что-то сломалось: %d")), "Что-то сломалось: %d", "Что-то сломалось: %d"},
        {held(fileError), fileError.what(), fileError.what()},
    });
}

} // namespace
} // namespace velmora::app
