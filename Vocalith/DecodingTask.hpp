#pragma once

#include <array>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vocalith {

// The job of a transcription: write down the speech or translate it to English.
enum class DecodingTask { transcribe, translate };

inline constexpr std::array<DecodingTask, 2> decodingTaskAllCases = {DecodingTask::transcribe, DecodingTask::translate};

// "transcribe" or "translate"; also the text of the task token.
std::string description(DecodingTask task);

// Coded as an object with one member named after the case holding an empty
// object: {"transcribe":{}}. Reading counts only the members "transcribe" and
// "translate" and needs exactly one of them.
void to_json(nlohmann::json& j, const DecodingTask& task);
void from_json(const nlohmann::json& j, DecodingTask& task);

} // namespace vocalith
