#pragma once

#include <chrono>
#include <optional>

#include "Platform/CoreML/MLMultiArray.hpp"
#include "Vocalith/DecodingInputs.hpp"
#include "Vocalith/TokenSampling.hpp"

// Small steps shared by the window loop and language detection.
namespace vocalith::DecodingSupport {

using Clock = std::chrono::steady_clock;

[[nodiscard]] double secondsSince(Clock::time_point start);

// Seconds since 1 January 2001, the absolute-time clock of the timings.
[[nodiscard]] double absoluteTimeNow();

// Whether debug lines pass the logging level (so that their texts need building).
[[nodiscard]] bool debugEnabled();

// The concrete record; WhisperError (prepareDecoderInputsFailed) for any other.
DecodingInputs& requireDecodingInputs(DecodingInputsType& inputs);

// The step's logits as float32 [1, 1, V]: the model's own array when it is
// float32, else converted into `scratch`, which is made once per window.
[[nodiscard]] platform::coreml::MLMultiArray floatLogits(const platform::coreml::MLMultiArray& logits,
                                                         std::optional<platform::coreml::MLMultiArray>& scratch);

// A sampler's step must end with the drawn token and its log-probability;
// WhisperError (decodingFailed) otherwise.
SamplingResult requireToken(SamplingResult sampled);

} // namespace vocalith::DecodingSupport
