/*
 * Builds the exceptions thrown by audio planning and export: a factory composes the what() text,
 * tags the object with its Case and stores the values that belong to that case, if there are any.
 * Fields of other cases keep their defaults (empty path, zero, empty string), so a handler looks
 * at kind() before it reads them.
 */
#include "VelmoraCore/AudioExportError.hpp"

#include <charconv>
#include <utility>

namespace velmora {
namespace {

// "%.3f" without the C locale's say in the decimal point.
std::string threeDecimals(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    // to_chars writes no terminating zero, so the length comes from result.ptr. 1.5 gives "1.500";
    // an unknown media duration, passed as NaN, gives "nan".
    return std::string(buffer, result.ptr);
}

} // namespace

AudioExportError::AudioExportError(Case kind, const std::string& description)
    : std::runtime_error(description), kind_(kind)
{
}

AudioExportError AudioExportError::mediaUnavailable(const std::filesystem::path& url)
{
    AudioExportError error(Case::mediaUnavailable, "Исходный файл недоступен: " + url.string());
    error.url_ = url;
    return error;
}

AudioExportError AudioExportError::noAudioTrack(const std::filesystem::path& url)
{
    AudioExportError error(Case::noAudioTrack, "В медиафайле нет звуковой дорожки: " + url.string());
    error.url_ = url;
    return error;
}

AudioExportError AudioExportError::invalidRange(double offset, double duration, double mediaDuration)
{
    AudioExportError error(Case::invalidRange, "Аудиодиапазон вне файла: offset " + threeDecimals(offset) +
                                                   " с, duration " + threeDecimals(duration) + " с, файл " +
                                                   threeDecimals(mediaDuration) + " с");
    // The fields keep the full doubles; only the text is rounded, 12.3456 reading as 12.346.
    error.offset_ = offset;
    error.duration_ = duration;
    error.mediaDuration_ = mediaDuration;
    return error;
}

AudioExportError AudioExportError::exportFailed(std::string message)
{
    AudioExportError error(Case::exportFailed, "Не удалось извлечь звук: " + message);
    // Moved only after the description has copied it; the other order would build the text from a
    // moved-from string.
    error.message_ = std::move(message);
    return error;
}

AudioExportError AudioExportError::emptyOutput(const std::filesystem::path& url)
{
    AudioExportError error(Case::emptyOutput, "Экспортированный аудиофайл пуст: " + url.filename().string());
    error.url_ = url;
    return error;
}

AudioExportError AudioExportError::cannotCreateExporter()
{
    return AudioExportError(Case::cannotCreateExporter, "AVFoundation не смог создать аудиоэкспортёр");
}

} // namespace velmora
