/*
 * Turns a caught exception into the one sentence shown to the user. The public function hands it
 * to firstMessage(), which tries a fixed list of types through messageIf(); the first cast that
 * succeeds picks a message() overload, and that overload chooses a Russian template by the error's
 * case. The template is the lookup key, so a text without a table entry still appears, in Russian.
 * An exception of no listed type is shown by its what(), untranslated.
 */
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/PipelineError.hpp"

#include "VelmoraSpeech/TranscriptionError.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchiveError.hpp"

#include "VelmoraCore/AudioExportError.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/RationalTimeError.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

namespace velmora::app::L10n {
namespace {

// One overload per mapped error type; each switch names every case, so a new
// case fails the build until it has its message.

std::string message(const Localizer& localizer, const PipelineError& error)
{
    switch (error.kind()) {
    case PipelineError::Case::noUsableAudioClips:
        // The total both picks the form and fills %d: 21 takes the first, 3 the second, 5 the
        // third. The last two read alike but both must be given, and the third is also the key of
        // the plural entry.
        return localizer.plural(error.total(), {"Из %d аудиоклипа ни один не удалось прочитать. Недоступные медиа были пропущены.",
                                                "Из %d аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены.",
                                                "Из %d аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены."});
    case PipelineError::Case::noAudioClips: return localizer.localized("В проекте нет напрямую разрешимых аудиоклипов.");
    case PipelineError::Case::nothingRecognized: return localizer.localized("Речь не распознана — проверьте язык и звук клипов.");
    case PipelineError::Case::builtInModelMissing:
        return localizer.localized(
            "Модель распознавания Small не найдена. Установите её командой scripts/get-model в ~/.local/share/Velmora Subtitles/Models.");
    case PipelineError::Case::titleCountMismatch:
        // The number of titles picks the form and fills the first %d; the other two follow in the
        // order of the text. With 2 titles, 1 connected and 3 expected, the second form reads "2
        // новых титра, из них подключённых 1, а ожидалось 3".
        return localizer.plural(error.titles(),
                                {"После вставки в проекте %d новый титр, из них подключённых %d, а ожидалось %d.",
                                 "После вставки в проекте %d новых титра, из них подключённых %d, а ожидалось %d.",
                                 "После вставки в проекте %d новых титров, из них подключённых %d, а ожидалось %d."},
                                error.connected(), error.expected());
    }
    // Reached only when the kind matches no enumerator; the switch has no default, so that the
    // compiler can report a case left out.
    return error.what();
}

std::string message(const Localizer& localizer, const FCPXMLError& error)
{
    switch (error.kind()) {
    case FCPXMLError::Case::inputNotFound: return localizer.format("Файл не найден: %@", error.url().string());
    case FCPXMLError::Case::xmlInsideBundleNotFound: return localizer.format("В пакете нет FCPXML: %@", error.url().string());
    case FCPXMLError::Case::missingElement: return localizer.format("В FCPXML отсутствует обязательный элемент <%@>", error.element());
    // The arguments fill the placeholders by position, so the attribute goes before its element,
    // and a translation has to suit that order.
    case FCPXMLError::Case::invalidAttribute: return localizer.format("Некорректный атрибут %@ в <%@>", error.attribute(), error.element());
    }
    return error.what();
}

std::string message(const Localizer& localizer, const AudioExportError& error)
{
    switch (error.kind()) {
    case AudioExportError::Case::mediaUnavailable: return localizer.format("Исходный файл недоступен: %@", error.url().string());
    case AudioExportError::Case::noAudioTrack: return localizer.format("В медиафайле нет звуковой дорожки: %@", error.url().string());
    case AudioExportError::Case::invalidRange:
        // The three values are seconds with three decimals, in the order of the text: start,
        // length, then the length of the whole file.
        return localizer.format("Аудиодиапазон вне файла: offset %.3f с, duration %.3f с, файл %.3f с", error.offset(), error.duration(),
                                error.mediaDuration());
    case AudioExportError::Case::exportFailed: return localizer.format("Не удалось извлечь звук: %@", error.message());
    case AudioExportError::Case::emptyOutput:
        // Only the file name is shown here, while the unavailable file and the missing track are
        // shown with their full paths.
        return localizer.format("Экспортированный аудиофайл пуст: %@", error.url().filename().string());
    case AudioExportError::Case::cannotCreateExporter: return localizer.localized("AVFoundation не смог создать аудиоэкспортёр");
    }
    return error.what();
}

std::string message(const Localizer& localizer, const RationalTimeError& error)
{
    switch (error.kind()) {
    case RationalTimeError::Case::invalidFormat: return localizer.format("Некорректное время FCPXML: %@", error.text());
    case RationalTimeError::Case::zeroDenominator: return localizer.localized("Знаменатель времени не может быть равен нулю");
    }
    return error.what();
}

std::string message(const Localizer& localizer, const speech::TranscriptionError& error)
{
    switch (error.errorCase()) {
    case speech::TranscriptionError::Case::emptyResult:
        return localizer.format("Whisper не распознал речь в %@", error.audioURL().filename().string());
    case speech::TranscriptionError::Case::modelNotLoaded: return localizer.localized("Модель распознавания не загружена");
    }
    return error.what();
}

std::string message(const Localizer& localizer, const FinalCutClipboardArchiveError& error)
{
    // The Russian description is the table's key.
    return localizer.localized(error.what());
}

std::string message(const Localizer& localizer, const std::filesystem::filesystem_error& error)
{
    // The one the user can mend: a name typed too long for the file system.
    if (error.code() == std::errc::filename_too_long) {
        // The path comes from the exception itself, cut to its last component, since the limit
        // named in the text applies to a single name and not to the whole path.
        return localizer.format("Имя «%@» слишком длинное: в имени файла не больше 255 байт. Сократите его и повторите.",
                                error.path1().filename().string());
    }
    // Any other file system failure keeps the library's own description, which is not looked up in
    // the table.
    return error.what();
}

// The overloads of message() must be declared above this template: for a later one,
// argument-dependent lookup would search the namespaces of the argument types, and L10n is not
// among them.
template <class Error>
std::optional<std::string> messageIf(const Localizer& localizer, const std::exception& error)
{
    // The pointer form of the cast gives null for another type instead of throwing, and it also
    // accepts classes derived from Error.
    if (const auto* typed = dynamic_cast<const Error*>(&error)) {
        return message(localizer, *typed);
    }
    return std::nullopt;
}

// The first type in the list that the error belongs to decides its message.
template <class... Errors>
std::optional<std::string> firstMessage(const Localizer& localizer, const std::exception& error)
{
    // The fold runs from left to right, and once a text is found the remaining casts are skipped.
    // For an FCPXMLError the first step leaves it empty, the second fills it and the others carry
    // it along. The conditional makes a temporary, so the text is never moved straight into
    // itself.
    std::optional<std::string> text;
    ((text = text ? std::move(text) : messageIf<Errors>(localizer, error)), ...);
    return text;
}

} // namespace

std::string error(const Localizer& localizer, const std::exception& error)
{
    // In the order of the user-facing messages.
    auto text = firstMessage<PipelineError, FCPXMLError, AudioExportError, RationalTimeError, speech::TranscriptionError,
                             FinalCutClipboardArchiveError, std::filesystem::filesystem_error>(localizer, error);
    // The result is a string of its own, so it may outlive the exception.
    return text ? *text : std::string(error.what());
}

} // namespace velmora::app::L10n
