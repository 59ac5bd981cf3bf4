#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::tools {

// Precision of the activations inside the encoder and decoder programs. `float32` widens
// fp16-stored weights with a cast and computes in fp32 (fp16 edges are cast), `float16`
// computes in fp16 throughout like a converted model. The log-mel program always computes
// in fp32: the power spectrum of loud audio overflows fp16.
enum class ComputePrecision { float16, float32 };

// Precision of the stored weights and of the programs' float inputs and outputs other than
// the audio and the logits. `float16` is what converted speech models ship (the engine's
// features, embeddings, caches and alignment weights are fp16); `float32` stores every
// weight as fp32, its values not rounded to fp16, and keeps those edges fp32, as a model
// converted in full precision. It needs fp32 compute.
enum class StoragePrecision { float16, float32 };

// Where the special tokens sit. `multilingual` is tiny ... large-v2 (51,865 ids, 99
// languages); `englishOnly` the ".en" models (GPT-2's 50,256 text tokens, so every special
// id one lower, 51,864 ids; the language tokens exist but are never used); `largeV3` adds
// "<|yue|>" as the 100th language, moving the task and time tokens one up (51,866 ids).
enum class VocabularyLayout { multilingual, englishOnly, largeV3 };

// Token ids of one vocabulary layout.
struct SpecialTokenIds {
    int textTokenCount = 0; // BPE tokens, ids 0 ... textTokenCount - 1
    int endOfText = 0;
    int startOfTranscript = 0;
    int firstLanguage = 0;
    int languageCount = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLM = 0;
    int startOfPrevious = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int firstTimestamp = 0; // "<|0.00|>"; 1501 time tokens up to "<|30.00|>"
    int vocabularySize = 0;

    bool operator==(const SpecialTokenIds&) const = default;
};

[[nodiscard]] SpecialTokenIds specialTokenIds(VocabularyLayout layout);

// One segment a scripted decoder speaks: its text between two time tokens.
struct ScriptedSegment {
    double start = 0.0; // seconds from the window's start, on the 0.02 s grid of the time tokens
    double end = 0.0;
    std::string text; // words separated by blanks

    bool operator==(const ScriptedSegment&) const = default;
};

// Dimensions of a Whisper-architecture model. The front end is fixed by Whisper: 16 kHz,
// 30 s windows of 480,000 samples, n_fft 400, hop 160, 3000 mel frames, 1500 encoder frames.
struct WhisperModelConfig {
    static constexpr int sampleRate = 16000;
    static constexpr int windowSamples = 480000;
    static constexpr int fftSize = 400;
    static constexpr int hopLength = 160;
    static constexpr int frequencyBins = fftSize / 2 + 1;       // 201
    static constexpr int melFrames = windowSamples / hopLength; // 3000
    static constexpr int audioContext = melFrames / 2;          // 1500
    static constexpr int prefillLength = 3;                     // start of transcript, language, task

    int melCount = 80;
    int modelDim = 64;
    int headCount = 2;
    int audioLayerCount = 2;
    int textLayerCount = 2;
    VocabularyLayout vocabulary = VocabularyLayout::multilingual;
    int vocabularySize = 51865; // at least the layout's; larger only pads the embedding
    int textContext = 224;      // decoder positions = key/value cache length
    std::uint64_t seed = 1;
    ComputePrecision precision = ComputePrecision::float32;
    StoragePrecision storage = StoragePrecision::float16;
    // When not empty, the decoder speaks these segments whatever the audio, in the language
    // `scriptLanguage`, and word timing finds each word inside its segment (ScriptedDecoder).
    std::vector<ScriptedSegment> script;
    std::string scriptLanguage = "en";

    // d 64, 2+2 layers, 2 heads, 224 positions: a few MB, built in about a second.
    static WhisperModelConfig tiny();
    // tiny() with the English-only vocabulary of the ".en" models.
    static WhisperModelConfig tinyEnglishOnly();
    // tiny() with large-v3's vocabulary and 128 mel bins.
    static WhisperModelConfig tinyLargeV3();
    // tiny() stored in fp32 whose decoder says "Hello world." from 0 to 1.2 s and "This is
    // a test." from 1.2 to 2.6 s of every window.
    static WhisperModelConfig scripted();
    // The dimensions of Whisper "small": d 768, 12+12 layers, 12 heads, 448 positions, fp16.
    static WhisperModelConfig small();

    [[nodiscard]] SpecialTokenIds tokens() const { return specialTokenIds(vocabulary); }
    [[nodiscard]] int headDim() const noexcept { return modelDim / headCount; }
    [[nodiscard]] int mlpDim() const noexcept { return 4 * modelDim; }
    // Rows of the key/value caches: every decoder layer's keys stacked.
    [[nodiscard]] int kvCacheEmbedDim() const noexcept { return textLayerCount * modelDim; }
    // Cross-attention heads averaged into "alignment_heads_weights": all heads of the
    // second half of the decoder layers.
    [[nodiscard]] int firstAlignmentLayer() const noexcept { return textLayerCount / 2; }
    [[nodiscard]] std::string activationType() const { return precision == ComputePrecision::float16 ? "fp16" : "fp32"; }
    [[nodiscard]] std::string storageType() const { return storage == StoragePrecision::float16 ? "fp16" : "fp32"; }

    bool operator==(const WhisperModelConfig&) const = default;

    // Throws std::invalid_argument for sizes the programs cannot be built with.
    void validate() const;
};

} // namespace velmora::tools
