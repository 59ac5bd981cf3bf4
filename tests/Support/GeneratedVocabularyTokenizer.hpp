#pragma once

// A scripted tokenizer with the special tokens of a generated model's vocabulary at
// their ids (text tokens have no text), for tests and benchmarks that decode with a
// generated model. Users link vocalith and velmora_model_generator.

#include "tests/Support/FakeTokenizer.hpp"
#include "tools/WhisperModelConfig.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace testsupport {

inline std::shared_ptr<FakeTokenizer>
generatedVocabularyTokenizer(velmora::tools::VocabularyLayout layout = velmora::tools::VocabularyLayout::multilingual)
{
    const velmora::tools::SpecialTokenIds ids = velmora::tools::specialTokenIds(layout);
    std::map<std::int64_t, std::string> texts{{220, " "}};
    const auto specials = velmora::tools::WhisperTokenizerFiles::specialTokens(layout);
    for (std::size_t i = 0; i < specials.size(); ++i) texts[ids.endOfText + static_cast<std::int64_t>(i)] = specials[i];
    std::set<std::int64_t> languages;
    for (int i = 0; i < ids.languageCount; ++i) languages.insert(ids.firstLanguage + i);
    const vocalith::SpecialTokens special{.endToken = ids.endOfText,
                                          .englishToken = ids.firstLanguage,
                                          .noSpeechToken = ids.noSpeech,
                                          .noTimestampsToken = ids.noTimestamps,
                                          .specialTokenBegin = ids.endOfText,
                                          .startOfPreviousToken = ids.startOfPrevious,
                                          .startOfTranscriptToken = ids.startOfTranscript,
                                          .timeTokenBegin = ids.firstTimestamp,
                                          .transcribeToken = ids.transcribe,
                                          .translateToken = ids.translate,
                                          .whitespaceToken = 220};
    return std::make_shared<FakeTokenizer>(texts, special, languages);
}

} // namespace testsupport
