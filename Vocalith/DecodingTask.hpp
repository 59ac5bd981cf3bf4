#pragma once

#include <array>
#include <string>

namespace vocalith {

// The job of a transcription: write down the speech or translate it to English.
enum class DecodingTask { transcribe, translate };

inline constexpr std::array<DecodingTask, 2> decodingTaskAllCases = {DecodingTask::transcribe, DecodingTask::translate};

// "transcribe" or "translate"; also the text of the task token.
std::string description(DecodingTask task);

} // namespace vocalith
