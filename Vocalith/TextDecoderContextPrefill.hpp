#pragma once

#include "Vocalith/WhisperMLModel.hpp"

namespace vocalith {

// The optional prefill model: the key/value cache of the start-of-transcript,
// language and task tokens in one prediction. The text decoder reaches it
// through its prefillData.
class TextDecoderContextPrefill : public WhisperMLModel {};

} // namespace vocalith
