/*
 * Turns a transcription stage into its display text; a value outside the three enumerators falls
 * through to the last return.
 */
#include "Vocalith/TranscriptionState.hpp"

namespace vocalith {

std::string description(TranscriptionState state)
{
    switch (state) {
    case TranscriptionState::convertingAudio: return "Converting Audio";
    case TranscriptionState::transcribing: return "Transcribing";
    case TranscriptionState::finished: return "Finished";
    }
    return "";
}

} // namespace vocalith
