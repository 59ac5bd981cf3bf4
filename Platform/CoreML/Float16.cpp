#include "Platform/CoreML/Float16.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace platform::coreml {

namespace {

#if defined(__x86_64__)
bool hasF16C() noexcept
{
    static const bool supported = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    }();
    return supported;
}

__attribute__((target("avx,f16c"))) std::size_t roundToHalfF16C(float* values, std::size_t count) noexcept
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT);
        _mm256_storeu_ps(values + i, _mm256_cvtph_ps(h));
    }
    return i;
}

__attribute__((target("avx,f16c"))) std::size_t halfToFloatF16C(const std::uint16_t* halves, float* out, std::size_t count) noexcept
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + i))));
    }
    return i;
}

__attribute__((target("avx,f16c"))) std::size_t floatToHalfF16C(const float* values, std::uint16_t* out, std::size_t count) noexcept
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT));
    }
    return i;
}
#endif

} // namespace

void roundToHalf(float* values, std::size_t count) noexcept
{
    std::size_t i = 0;
#if defined(__x86_64__)
    if (hasF16C()) i = roundToHalfF16C(values, count);
#endif
    for (; i < count; ++i) values[i] = halfBitsToFloat(floatToHalfBits(values[i]));
}

void halfToFloat(const std::uint16_t* halves, float* out, std::size_t count) noexcept
{
    std::size_t i = 0;
#if defined(__x86_64__)
    if (hasF16C()) i = halfToFloatF16C(halves, out, count);
#endif
    for (; i < count; ++i) out[i] = halfBitsToFloat(halves[i]);
}

void floatToHalf(const float* values, std::uint16_t* out, std::size_t count) noexcept
{
    std::size_t i = 0;
#if defined(__x86_64__)
    if (hasF16C()) i = floatToHalfF16C(values, out, count);
#endif
    for (; i < count; ++i) out[i] = floatToHalfBits(values[i]);
}

} // namespace platform::coreml
