#include "tools/WhisperModelConfig.hpp"

#include <stdexcept>

namespace velmora::tools {

WhisperModelConfig WhisperModelConfig::tiny() { return WhisperModelConfig{}; }

WhisperModelConfig WhisperModelConfig::small()
{
    WhisperModelConfig config;
    config.modelDim = 768;
    config.headCount = 12;
    config.audioLayerCount = 12;
    config.textLayerCount = 12;
    config.textContext = 448;
    config.precision = ComputePrecision::float16;
    return config;
}

void WhisperModelConfig::validate() const
{
    if (melCount < 1 || modelDim < 2 || headCount < 1 || audioLayerCount < 1 || textLayerCount < 1)
        throw std::invalid_argument("Model sizes must be positive");
    if (modelDim % headCount != 0) throw std::invalid_argument("modelDim must be a multiple of headCount");
    if ((modelDim / 2) < 2) throw std::invalid_argument("modelDim is too small for sinusoidal positions");
    // The special tokens sit at Whisper's ids up to the last time token 51864.
    if (vocabularySize < 51865) throw std::invalid_argument("vocabularySize must be at least 51865");
    if (textContext < prefillLength + 1) throw std::invalid_argument("textContext is too small");
    if (storage == StoragePrecision::float32 && precision == ComputePrecision::float16)
        throw std::invalid_argument("fp32 storage needs fp32 compute");
}

} // namespace velmora::tools
