/*
 * Small helpers around a decoder step: clocks, a logging check, and conversions that either hand
 * back what the step needs or throw a WhisperError. The only state is the scratch array, which the
 * caller owns and passes to floatLogits again on each step.
 */
#include "Vocalith/DecodingSupport.hpp"

#include <span>
#include <vector>

#include "KestrowCore/Logging.hpp"
#include "Platform/CoreML/Float16.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith::DecodingSupport {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Uses the steady clock, so changes to the system time do not distort durations; absoluteTimeNow
// reads the system clock and suits points in time, not intervals.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double absoluteTimeNow()
{
    // The Unix time of the reference date: a Unix time of 978307260 gives 60.
    constexpr double referenceDate = 978'307'200.0;
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - referenceDate;
}

bool debugEnabled() { return kestrow::Logging::shared().logLevel() <= kestrow::Logging::LogLevel::debug; }

DecodingInputs& requireDecodingInputs(DecodingInputsType& inputs)
{
    auto* decodingInputs = dynamic_cast<DecodingInputs*>(&inputs);
    if (!decodingInputs) {
        throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    }
    return *decodingInputs;
}

// The float32 path leaves scratch untouched. Otherwise the result is scratch itself, so the next
// converting call with the same scratch overwrites these values.
MLMultiArray floatLogits(const MLMultiArray& logits, std::optional<MLMultiArray>& scratch)
{
    if (logits.dataType() == MLMultiArrayDataType::float32) {
        return logits;
    }
    // Only the element count is compared; an array of another size is replaced.
    if (!scratch || scratch->count() != logits.count()) {
        scratch.emplace(std::vector<std::int64_t>{1, 1, static_cast<std::int64_t>(logits.count())}, MLMultiArrayDataType::float32);
    }
    float* out = scratch->data<float>();
    if (logits.dataType() == MLMultiArrayDataType::float16) {
        platform::coreml::widenHalves(std::span(static_cast<const std::uint16_t*>(logits.dataPointer()), logits.count()),
                                      std::span(out, logits.count()));
    } else {
        // Slower path for the remaining element types, reading one value at a time.
        for (std::size_t i = 0; i < logits.count(); ++i) {
            out[i] = static_cast<float>(logits.value(i));
        }
    }
    return *scratch;
}

SamplingResult requireToken(SamplingResult sampled)
{
    if (sampled.tokens.empty() || sampled.logProbs.empty()) {
        throw WhisperError::decodingFailed("Sampler returned no token");
    }
    return sampled;
}

} // namespace vocalith::DecodingSupport
