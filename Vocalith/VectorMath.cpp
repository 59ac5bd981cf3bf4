#include "Vocalith/VectorMath.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vocalith::VectorMath {

namespace {

// Eight lanes in the compiler's vector extension: an AVX register where the machine has
// one (the hot loops are also built for AVX2 and FMA and picked at load), else two SSE2
// ones. The loops keep their vector arithmetic inline: vectors never cross a call.
constexpr std::size_t lanes = 8;
using Floats = float __attribute__((vector_size(lanes * sizeof(float))));
using Ints = std::int32_t __attribute__((vector_size(lanes * sizeof(std::int32_t))));

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Runs `body` on every group of `lanes` values as a Floats named `vector`; the last,
// partial group is padded with `padding`. Whole groups load with a fixed-size copy.
#define VECTOR_MATH_FOR_EACH_GROUP(values, padding, body)                                                                                  \
    do {                                                                                                                                   \
        const std::size_t whole = (values).size() / lanes * lanes;                                                                         \
        for (std::size_t i = 0; i < whole; i += lanes) {                                                                                   \
            Floats vector;                                                                                                                 \
            std::memcpy(&vector, (values).data() + i, sizeof vector);                                                                      \
            body                                                                                                                           \
        }                                                                                                                                  \
        if (whole < (values).size()) {                                                                                                     \
            float tail[lanes];                                                                                                             \
            std::fill(std::begin(tail), std::end(tail), (padding));                                                                        \
            std::copy((values).begin() + static_cast<std::ptrdiff_t>(whole), (values).end(), tail);                                        \
            Floats vector;                                                                                                                 \
            std::memcpy(&vector, tail, sizeof vector);                                                                                     \
            body                                                                                                                           \
        }                                                                                                                                  \
    } while (false)

[[gnu::always_inline]] inline float maxScaledBody(std::span<const float> values, float scale) noexcept
{
    Floats partial = Floats{} + minusInfinity;
    VECTOR_MATH_FOR_EACH_GROUP(values, minusInfinity, {
        vector *= scale;
        partial = vector > partial ? vector : partial; // a NaN lane keeps the running maximum
    });
    float largest = partial[0];
    for (std::size_t j = 1; j < lanes; ++j) largest = partial[j] > largest ? partial[j] : largest;
    return largest;
}

[[gnu::always_inline]] inline std::size_t argmaxBody(std::span<const float> values) noexcept
{
    // Each lane keeps its first largest value and the group it came from.
    Floats best = Floats{} + minusInfinity;
    Ints bestGroup{};
    Ints group{};
    const std::size_t whole = values.size() / lanes * lanes;
    for (std::size_t i = 0; i < whole; i += lanes) {
        Floats vector;
        std::memcpy(&vector, values.data() + i, sizeof vector);
        const auto better = vector > best; // false for NaN
        bestGroup = better ? group : bestGroup;
        best = better ? vector : best;
        group += 1;
    }
    std::size_t index = 0;
    float largest = minusInfinity;
    for (std::size_t j = 0; j < lanes && whole > 0; ++j) {
        const std::size_t at = static_cast<std::size_t>(bestGroup[j]) * lanes + j;
        if (best[j] > largest || (best[j] == largest && at < index)) {
            largest = best[j];
            index = at;
        }
    }
    for (std::size_t i = whole; i < values.size(); ++i) {
        if (values[i] > largest) {
            largest = values[i];
            index = i;
        }
    }
    return index;
}

// sum(exp(values[i] * scale - largest)) for a largest at or above every term: the
// exponent is split into 2^n e^r, |r| <= ln 2 / 2, with a degree-6 polynomial for e^r
// (within 2 ulp); terms below e^-87 count as 0.
[[gnu::always_inline]] inline float sumExpBelowBody(std::span<const float> values, float scale, float largest) noexcept
{
    Floats sum{};
    const Floats floor = Floats{} - 87.0f;
    VECTOR_MATH_FOR_EACH_GROUP(values, minusInfinity, {
        const Floats x = vector * scale - largest;
        const Floats clamped = x > floor ? x : floor;
        // Round to nearest through the float mantissa (exact for |x| < 2^22).
        const Floats n = (clamped * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
        const Floats r = (clamped - n * 0.693359375f) + n * 2.12194440e-4f;
        Floats p = Floats{} + 1.9875691500e-4f;
        p = p * r + 1.3981999507e-3f;
        p = p * r + 8.3334519073e-3f;
        p = p * r + 4.1665795894e-2f;
        p = p * r + 1.6666665459e-1f;
        p = p * r + 5.0000001201e-1f;
        p = p * r * r + r + 1.0f;
        const Ints exponent = (__builtin_convertvector(n, Ints) + 127) << 23;
        const Floats term = p * reinterpret_cast<Floats>(exponent);
        sum += x > floor ? term : Floats{};
    });
    float total = 0.0f;
    for (std::size_t j = 0; j < lanes; ++j) total += sum[j];
    return total;
}

// Each pass is built twice, for the baseline and for AVX2 with FMA, and picked by the
// processor it runs on. (Not through ifunc clones: their resolvers run before a
// sanitizer's runtime starts.)
#define VECTOR_MATH_VARIANTS(result, name, parameters, arguments)                                                                          \
    __attribute__((target("avx2,fma"))) result name##Avx2 parameters noexcept { return name##Body arguments; }                             \
    result name##Baseline parameters noexcept { return name##Body arguments; }

VECTOR_MATH_VARIANTS(float, maxScaled, (std::span<const float> values, float scale), (values, scale))
VECTOR_MATH_VARIANTS(std::size_t, argmax, (std::span<const float> values), (values))
VECTOR_MATH_VARIANTS(float, sumExpBelow, (std::span<const float> values, float scale, float largest), (values, scale, largest))

#undef VECTOR_MATH_VARIANTS

bool hasAvx2() noexcept
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

} // namespace

float maxScaled(std::span<const float> values, float scale) noexcept
{
    return hasAvx2() ? maxScaledAvx2(values, scale) : maxScaledBaseline(values, scale);
}

std::size_t argmax(std::span<const float> values) noexcept { return hasAvx2() ? argmaxAvx2(values) : argmaxBaseline(values); }

float logSumExp(std::span<const float> values, float scale) noexcept
{
    const float largest = maxScaled(values, scale);
    if (!std::isfinite(largest)) {
        return largest;
    }
    return logSumExp(values, scale, largest);
}

float logSumExp(std::span<const float> values, float scale, float largest) noexcept
{
    const float sum = hasAvx2() ? sumExpBelowAvx2(values, scale, largest) : sumExpBelowBaseline(values, scale, largest);
    return largest + std::log(sum);
}

#undef VECTOR_MATH_FOR_EACH_GROUP

} // namespace vocalith::VectorMath
