/*
 * Supplies ready-made model configurations, derives the special token ids of a vocabulary layout
 * and rejects sizes that do not fit together. The presets start from the struct's defaults and
 * change just what differs, so an edited default reaches them too. They do not call validate()
 * themselves.
 */
#include "tools/WhisperModelConfig.hpp"

#include <stdexcept>
#include <string>

namespace velmora::tools {

WhisperModelConfig WhisperModelConfig::tiny() { return WhisperModelConfig{}; }

SpecialTokenIds specialTokenIds(VocabularyLayout layout)
{
    const int textTokens = layout == VocabularyLayout::englishOnly ? 50256 : 50257;
    const int languages = layout == VocabularyLayout::largeV3 ? 100 : 99;
    SpecialTokenIds ids;
    ids.textTokenCount = textTokens;
    ids.endOfText = textTokens;
    ids.startOfTranscript = textTokens + 1;
    ids.firstLanguage = textTokens + 2;
    ids.languageCount = languages;
    // The ids form one unbroken run, so an extra language shifts whatever follows it.
    // Multilingual: 50259 + 99 puts translate at 50358, the first time token at 50364 and the size
    // at 51865; with 100 languages each of these is one higher.
    ids.translate = ids.firstLanguage + languages;
    ids.transcribe = ids.translate + 1;
    ids.startOfLM = ids.translate + 2;
    ids.startOfPrevious = ids.translate + 3;
    ids.noSpeech = ids.translate + 4;
    ids.noTimestamps = ids.translate + 5;
    ids.firstTimestamp = ids.translate + 6;
    ids.vocabularySize = ids.firstTimestamp + 1501;
    return ids;
}

WhisperModelConfig WhisperModelConfig::tinyEnglishOnly()
{
    WhisperModelConfig config;
    config.vocabulary = VocabularyLayout::englishOnly;
    config.vocabularySize = 51864;
    return config;
}

WhisperModelConfig WhisperModelConfig::tinyLargeV3()
{
    WhisperModelConfig config;
    config.vocabulary = VocabularyLayout::largeV3;
    config.vocabularySize = 51866;
    config.melCount = 128;
    return config;
}

// Relies on the default fp32 compute, without which validate() would refuse the fp32 storage.
WhisperModelConfig WhisperModelConfig::scripted()
{
    WhisperModelConfig config;
    // The word timing reads time from the encoder output, which fp16 would blur by
    // about half a second.
    config.storage = StoragePrecision::float32;
    config.script = {{0.0, 1.2, "Hello world."}, {1.2, 2.6, "This is a test."}};
    return config;
}

WhisperModelConfig WhisperModelConfig::small()
{
    WhisperModelConfig config;
    config.modelDim = 768;
    config.headCount = 12;
    config.audioLayerCount = 12;
    config.textLayerCount = 12;
    config.textContext = 448;
    // Allowed because storage stays at its default, fp16.
    config.precision = ComputePrecision::float16;
    return config;
}

void WhisperModelConfig::validate() const
{
    // Comes first so that headCount is at least 1 before the remainder below divides by it.
    if (melCount < 1 || modelDim < 2 || headCount < 1 || audioLayerCount < 1 || textLayerCount < 1)
        throw std::invalid_argument("Model sizes must be positive");
    if (modelDim % headCount != 0) throw std::invalid_argument("modelDim must be a multiple of headCount");
    // Turns away 2 and 3, which can pass the checks above: 3 / 2 is 1 in integer division.
    if ((modelDim / 2) < 2) throw std::invalid_argument("modelDim is too small for sinusoidal positions");
    if (vocabularySize < tokens().vocabularySize)
        throw std::invalid_argument("vocabularySize must be at least " + std::to_string(tokens().vocabularySize) +
                                    ", past the last time token");
    // Leaves room for the three prompt tokens and one more, so 4 is the smallest length accepted.
    if (textContext < prefillLength + 1) throw std::invalid_argument("textContext is too small");
    if (storage == StoragePrecision::float32 && precision == ComputePrecision::float16)
        throw std::invalid_argument("fp32 storage needs fp32 compute");
}

} // namespace velmora::tools
