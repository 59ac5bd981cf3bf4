/*
 * Builds the two failures through named factories over one private constructor, so each case is
 * paired with its own message and path.
 */
#include "VelmoraSpeech/TranscriptionError.hpp"

namespace velmora::speech {

TranscriptionError::TranscriptionError(Case errorCase, std::filesystem::path audioURL, const std::string& description)
    : std::runtime_error(description),
      case_(errorCase),
      audioURL_(std::move(audioURL))
{
}

TranscriptionError TranscriptionError::emptyResult(const std::filesystem::path& audioURL)
{
    // Only the file name goes into the message; the full path stays available through audioURL().
    return {Case::emptyResult, audioURL, "Whisper не распознал речь в " + audioURL.filename().string()};
}

TranscriptionError TranscriptionError::modelNotLoaded() { return {Case::modelNotLoaded, {}, "Модель распознавания не загружена"}; }

} // namespace velmora::speech
