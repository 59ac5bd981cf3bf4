#pragma once

#include <any>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace vocalith {

// The values handed from stage to stage: a padded audio window to the log-mel
// stage, log-mel features to the encoder, encoder embeddings to the text
// decoder. The built-in stages pass multi-arrays; a replacement stage may pass
// any value, and the stage that receives it checks at run time that it holds
// what the stage reads.
using AudioProcessorOutputType = std::any;
using FeatureExtractorOutputType = std::any;
using AudioEncoderOutputType = std::any;

// The multi-array a stage value holds, or null when it holds something else.
[[nodiscard]] inline const platform::coreml::MLMultiArray* multiArrayValue(const std::any& value) noexcept
{
    return std::any_cast<platform::coreml::MLMultiArray>(&value);
}

} // namespace vocalith
