#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VelmoraCore/SpokenWord.hpp"
#include "Vocalith/TranscriptionResult.hpp"

// The engine's results as the phrase splitter's words.
namespace velmora::speech::TranscriptionWords {

// The segment text without the engine's special tokens ("<|ru|>", "<|0.00|>").
[[nodiscard]] std::string strippingSpecialTokens(const std::string& text);

// One word per word timing, or one per segment without timings; words with
// empty text are dropped. Order kept, times relative to the audio file.
[[nodiscard]] std::vector<SpokenWord> spokenWords(const std::vector<std::shared_ptr<vocalith::TranscriptionResult>>& results);

} // namespace velmora::speech::TranscriptionWords
