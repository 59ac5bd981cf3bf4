#pragma once

#include <ostream>
#include <string>

namespace vocalith {

// The stage of a file transcription, reported in this order.
enum class TranscriptionState { convertingAudio, transcribing, finished };

// "Converting Audio", "Transcribing", "Finished".
std::string description(TranscriptionState state);

inline std::ostream& operator<<(std::ostream& os, TranscriptionState state) { return os << description(state); }

} // namespace vocalith
