#pragma once

#include <cstdint>

namespace vocalith {

// Ids of the decoder's special tokens. Every id below specialTokenBegin is a
// text token; ids from timeTokenBegin upward are time tokens, 0.02 s apart.
// The defaults are the multilingual vocabulary's ids, used when a tokenizer
// lacks the token text.
struct SpecialTokens {
    std::int64_t endToken = 50257;
    std::int64_t englishToken = 50259;
    std::int64_t noSpeechToken = 50362;
    std::int64_t noTimestampsToken = 50363;
    std::int64_t specialTokenBegin = 50257;
    std::int64_t startOfPreviousToken = 50361;
    std::int64_t startOfTranscriptToken = 50258;
    std::int64_t timeTokenBegin = 50364;
    std::int64_t transcribeToken = 50359;
    std::int64_t translateToken = 50358;
    std::int64_t whitespaceToken = 220;

    friend bool operator==(const SpecialTokens&, const SpecialTokens&) = default;
};

} // namespace vocalith
