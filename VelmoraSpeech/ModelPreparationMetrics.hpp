#pragma once

namespace velmora::speech {

// What one model preparation cost, in seconds.
struct ModelPreparationMetrics {
    // Start of the preparation to a ready engine; 0 when reused.
    double total = 0;
    double modelLoading = 0;
    double encoderLoading = 0;
    double decoderLoading = 0;
    double tokenizerLoading = 0;
    // The handle was prepared before and no work was done.
    bool reused = false;

    friend bool operator==(const ModelPreparationMetrics&, const ModelPreparationMetrics&) = default;
};

} // namespace velmora::speech
