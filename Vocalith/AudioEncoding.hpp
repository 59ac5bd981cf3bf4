#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "Vocalith/StageOutputTypes.hpp"

namespace vocalith {

// The audio-encoder stage: log-mel features of one window to its embeddings.
class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;

    // Width of one embedding vector; absent when unknown.
    [[nodiscard]] virtual std::optional<std::int64_t> embedSize() const = 0;
    // Blocking; run it on a worker thread. Absent when the model gives no embeddings.
    [[nodiscard]] virtual std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features,
                                                                               std::stop_token stop = {}) = 0;
};

} // namespace vocalith
