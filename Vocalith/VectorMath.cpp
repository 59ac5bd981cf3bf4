#include "Vocalith/VectorMath.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vocalith::VectorMath {

namespace {

// e^x for x <= 0 within 2 ulp, branch-free so that a loop over it vectorises
// (the library's expf is a call per element). Below -87 the result is 0.
inline float expNonPositive(float x) noexcept
{
    x = std::max(x, -87.0f);
    // Round to nearest through the float mantissa (exact for |x| < 2^22).
    constexpr float roundingShift = 12582912.0f;
    const float n = (x * 1.44269504088896341f + roundingShift) - roundingShift;
    const float r = (x - n * 0.693359375f) + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    const auto scale = std::bit_cast<float>(static_cast<std::int32_t>((static_cast<std::int32_t>(n) + 127) << 23));
    return x <= -87.0f ? 0.0f : p * scale;
}

} // namespace

std::size_t argmax(std::span<const float> values) noexcept
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] > values[best]) {
            best = i;
        }
    }
    return best;
}

// Float reductions only vectorise with independent partial results, so each
// runs over `lanes` accumulators and folds them at the end.
constexpr std::size_t lanes = 16;

float maxScaled(std::span<const float> values, float scale) noexcept
{
    float partial[lanes];
    std::fill(std::begin(partial), std::end(partial), -std::numeric_limits<float>::infinity());
    const std::size_t whole = values.size() / lanes * lanes;
    for (std::size_t i = 0; i < whole; i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            partial[j] = std::max(partial[j], values[i + j] * scale);
        }
    }
    for (std::size_t i = whole; i < values.size(); ++i) {
        partial[0] = std::max(partial[0], values[i] * scale);
    }
    return *std::max_element(std::begin(partial), std::end(partial));
}

float logSumExp(std::span<const float> values, float scale) noexcept
{
    const float largest = maxScaled(values, scale);
    if (!std::isfinite(largest)) {
        return largest;
    }
    float partial[lanes] = {};
    const std::size_t whole = values.size() / lanes * lanes;
    for (std::size_t i = 0; i < whole; i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            partial[j] += expNonPositive(values[i + j] * scale - largest);
        }
    }
    for (std::size_t i = whole; i < values.size(); ++i) {
        partial[0] += expNonPositive(values[i] * scale - largest);
    }
    float sum = 0.0f;
    for (const float value : partial) {
        sum += value;
    }
    return largest + std::log(sum);
}

} // namespace vocalith::VectorMath
