#pragma once

#include <limits>

namespace vocalith {

// How long each stage of a model load and of a transcription took and how
// often it ran. Durations in seconds; counters are whole numbers held as
// doubles; moments are readings of the absolute-time clock in seconds.
// A default-made record is the empty one: the two moments at the largest
// finite double (so "the earlier of" keeps the first real reading), the input
// length 0.001 (so the rates never divide by zero) and everything else 0.
struct TranscriptionTimings {
    double pipelineStart = std::numeric_limits<double>::max();
    double firstTokenTime = std::numeric_limits<double>::max();
    double inputAudioSeconds = 0.001;
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double prefill = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;

    // IEEE division: a zero denominator gives infinity or NaN, never an error.
    [[nodiscard]] double tokensPerSecond() const noexcept { return totalDecodingLoops / fullPipeline; }
    [[nodiscard]] double realTimeFactor() const noexcept { return fullPipeline / inputAudioSeconds; }
    [[nodiscard]] double speedFactor() const noexcept { return inputAudioSeconds / fullPipeline; }
};

} // namespace vocalith
