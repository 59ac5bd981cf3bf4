/*
 * Computes the inner loops of the kernels: exponentials, gelu, products with half-precision
 * matrices, elementwise programs and conversions between floats and halves. Each loop asks hasAvx2
 * on every call, then hands its arrays to an Avx2 function or runs a plain loop for the same
 * quantity. evaluateElementwise uses both in one call, registers for whole blocks and the plain
 * loop for what is left. The Avx2 functions build on small eight-lane pieces such as exp8, sum8
 * and halves8. Nothing is kept between calls, and the two ways may differ in the last bits of a
 * result.
 */
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include "Platform/CoreML/Runtime/HalfPrecision.hpp"
#include "Platform/CoreML/Runtime/RuntimeContext.hpp"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Defined on x86-64 only; elsewhere the name is unknown to the preprocessor, which reads it as 0
// in an #if, so just the plain loops are built.
#define VELMORA_VECTOR_AVX2 1
// Lets single functions use these instructions while the rest of the file is built for the
// baseline CPU. A function that uses the intrinsics without this attribute does not compile unless
// the whole file is built for them.
#define VELMORA_TARGET_AVX2 __attribute__((target("avx2,fma,f16c")))
#endif

namespace platform::coreml::runtime::vectormath {

namespace {

// Phi(x) through erfc(|x| / sqrt 2) = t * exp(-z^2 + P(t)), t = 1 / (1 + z / 2): fractional error
// below 1.2e-7 over the whole range (a Chebyshev fit, Numerical Recipes' erfcc).
constexpr float kErfc[10] = {-1.26551223f, 1.00002368f,  0.37409196f, 0.09678418f,  -0.18628806f,
                             0.27886807f,  -1.13520398f, 1.48851587f, -0.82215223f, 0.17087277f};
constexpr float kInverseSqrt2 = 0.70710678118654752f;

#if VELMORA_VECTOR_AVX2
// Must be asked before any Avx2 function is called: on a CPU without these units their
// instructions fault.
bool hasAvx2() noexcept { return RuntimeContext::instance().vectorUnitsActive(); }

// exp for eight lanes: 2^n * p(r) with r = x - n ln2 (the Cephes polynomial), 0 below the
// normal range, +inf above it, NaN kept.
VELMORA_TARGET_AVX2 inline __m256 exp8(__m256 x) noexcept
{
    // The bounds keep n within -126 to 127: hi * log2(e) is just under 127.5 and rounds to 127, lo
    // * log2(e) is about -126. The biased exponent built below then stays within 1 to 254, the
    // range of normal floats.
    const __m256 hi = _mm256_set1_ps(88.3762626647949f);
    const __m256 lo = _mm256_set1_ps(-87.3365447504f);
    const __m256 c = _mm256_max_ps(_mm256_min_ps(x, hi), lo);
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(c, _mm256_set1_ps(1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is taken off in two parts, 0.693359375 - 0.00021219444 = 0.69314718, so that r keeps
    // digits a single rounded constant would lose. For x = 1, n is 1 and r is 0.3069, and the
    // result is 2 * exp(0.3069) = 2.718.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), c);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    // The last two terms go in together: p * r^2 + (r + 1), where the coefficients of r and 1 are
    // exactly 1.
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Builds 2^n straight from its bits: the exponent field of a float starts at bit 23 and is
    // biased by 127. For n = 3 the field is 130, which reads as 8.0.
    const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    __m256 y = _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
    y = _mm256_andnot_ps(_mm256_cmp_ps(x, lo, _CMP_LT_OQ), y);
    y = _mm256_blendv_ps(y, _mm256_set1_ps(INFINITY), _mm256_cmp_ps(x, hi, _CMP_GT_OQ));
    // A NaN does not survive the clamp, because _mm256_min_ps returns its second operand, hi, when
    // the first is NaN. It is therefore put back from x at the end.
    return _mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

// Adds the lanes by folding the vector in half three times. For 1 to 8: the halves add to 6, 8,
// 10, 12, those fold to 16 and 20, and these to 36.
VELMORA_TARGET_AVX2 inline float sum8(__m256 v) noexcept
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Each group of eight is loaded before its results are stored, so out may be the same array as x.
VELMORA_TARGET_AVX2 float expShiftedAvx2(const float* x, float shift, float* out, std::int64_t n) noexcept
{
    const __m256 s = _mm256_set1_ps(shift);
    __m256 acc = _mm256_setzero_ps();
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + k), s));
        _mm256_storeu_ps(out + k, e);
        acc = _mm256_add_ps(acc, e);
    }
    // The last one to seven elements go through a padded buffer, so that nothing past the end of x
    // or out is touched. The padding lanes come out as exp(-shift), not 0, which is why the tail
    // is summed element by element and not added to acc whole.
    if (k < n) {
        alignas(32) float buffer[8] = {};
        const std::int64_t rest = n - k;
        for (std::int64_t i = 0; i < rest; ++i) buffer[i] = x[k + i];
        const __m256 e = exp8(_mm256_sub_ps(_mm256_load_ps(buffer), s));
        _mm256_store_ps(buffer, e);
        float tail = 0.0f;
        for (std::int64_t i = 0; i < rest; ++i) {
            out[k + i] = buffer[i];
            tail += buffer[i];
        }
        return sum8(acc) + tail;
    }
    return sum8(acc);
}

// Computes erfc for |v| only and picks the side of the curve at the end, as the fit holds for z >=
// 0. For v = -1: z = 0.7071, t = 0.7388, halfErfc = 0.1587, and the result is -0.1587; for v = 1,
// phi is 1 - 0.1587 and the result 0.8413.
VELMORA_TARGET_AVX2 inline __m256 gelu8(__m256 v) noexcept
{
    // -0.0f has only the sign bit set, so the andnot below clears the sign and leaves |v|.
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const __m256 z = _mm256_mul_ps(_mm256_andnot_ps(signMask, v), _mm256_set1_ps(kInverseSqrt2));
    const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(z, _mm256_set1_ps(0.5f), _mm256_set1_ps(1.0f)));
    __m256 p = _mm256_set1_ps(kErfc[9]);
    // Horner's rule from the highest coefficient down, so kErfc[i] has to stay the factor of t^i.
    for (int i = 8; i >= 0; --i) p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(kErfc[i]));
    const __m256 halfErfc = _mm256_mul_ps(_mm256_mul_ps(t, _mm256_set1_ps(0.5f)), exp8(_mm256_fnmadd_ps(z, z, p)));
    // Phi = erfc/2 for negative x, 1 - erfc/2 otherwise.
    const __m256 negative = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
    const __m256 phi = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), halfErfc), halfErfc, negative);
    return _mm256_mul_ps(v, phi);
}

VELMORA_TARGET_AVX2 void geluExactAvx2(const float* x, float* out, std::int64_t n) noexcept
{
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) _mm256_storeu_ps(out + k, gelu8(_mm256_loadu_ps(x + k)));
    if (k < n) {
        // The buffer serves as input and output; its zero padding gives zeros that are not copied
        // out.
        alignas(32) float buffer[8] = {};
        const std::int64_t rest = n - k;
        for (std::int64_t i = 0; i < rest; ++i) buffer[i] = x[k + i];
        _mm256_store_ps(buffer, gelu8(_mm256_load_ps(buffer)));
        for (std::int64_t i = 0; i < rest; ++i) out[k + i] = buffer[i];
    }
}

// Reads eight halves, 16 bytes, from any alignment. Callers must have all eight in range, which is
// why their loops test k + 8 <= n first.
VELMORA_TARGET_AVX2 inline __m256 halves8(const std::uint16_t* p) noexcept
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

VELMORA_TARGET_AVX2 float dotHalfAvx2(const std::uint16_t* w, const float* x, std::int64_t cols) noexcept
{
    // Four separate sums let the multiply-adds overlap: with one sum, each would have to wait for
    // the one before it. For 45 columns, 32 go through the four sums, 8 more through a0 and the
    // last 5 one at a time.
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    std::int64_t k = 0;
    for (; k + 32 <= cols; k += 32) {
        a0 = _mm256_fmadd_ps(halves8(w + k), _mm256_loadu_ps(x + k), a0);
        a1 = _mm256_fmadd_ps(halves8(w + k + 8), _mm256_loadu_ps(x + k + 8), a1);
        a2 = _mm256_fmadd_ps(halves8(w + k + 16), _mm256_loadu_ps(x + k + 16), a2);
        a3 = _mm256_fmadd_ps(halves8(w + k + 24), _mm256_loadu_ps(x + k + 24), a3);
    }
    for (; k + 8 <= cols; k += 8) a0 = _mm256_fmadd_ps(halves8(w + k), _mm256_loadu_ps(x + k), a0);
    float sum = sum8(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    for (; k < cols; ++k) sum += halfBitsToFloat(w[k]) * x[k];
    return sum;
}

VELMORA_TARGET_AVX2 void halfMatVecAvx2(const std::uint16_t* w, std::int64_t cols, std::int64_t rowBegin, std::int64_t rowEnd,
                                        const float* x, std::int64_t n, float* y, std::int64_t rowStride,
                                        std::int64_t vectorStride) noexcept
{
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        const std::uint16_t* row = w + r * cols;
        // Asks for the start of the row four ahead, so that it is on its way into cache when the
        // loop reaches it. The test keeps the address within the rows of this call.
        if (r + 4 < rowEnd) _mm_prefetch(reinterpret_cast<const char*>(row + 4 * cols), _MM_HINT_T0);
        // y is indexed by r itself, not by r - rowBegin, so calls for separate row ranges can
        // share one y. With rowStride 3 and vectorStride 1, row 2 of vector 1 lands in y[7].
        for (std::int64_t t = 0; t < n; ++t) y[r * rowStride + t * vectorStride] = dotHalfAvx2(row, x + t * cols, cols);
    }
}

VELMORA_TARGET_AVX2 float dotAvx2(const float* a, const float* b, std::int64_t n) noexcept
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    std::int64_t k = 0;
    for (; k + 16 <= n; k += 16) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8), a1);
    }
    for (; k + 8 <= n; k += 8) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), a0);
    float sum = sum8(_mm256_add_ps(a0, a1));
    for (; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

VELMORA_TARGET_AVX2 void vectorHalfMatrixAvx2(const float* x, std::int64_t xStride, const std::uint16_t* h, std::int64_t rows,
                                              std::int64_t cols, std::int64_t ldh, float alpha, float* out) noexcept
{
    // Row after row into sums kept in cache: each row is read front to back, the order memory
    // streams fastest (several rows at once, or blocks of columns, read markedly slower here).
    const std::int64_t vectorCols = cols / 32 * 32;
    // out holds the running sums, so it is cleared first and must not overlap x or h. With no rows
    // it stays all zeros.
    for (std::int64_t j = 0; j < cols; ++j) out[j] = 0.0f;
    for (std::int64_t p = 0; p < rows; ++p) {
        const __m256 v = _mm256_set1_ps(x[p * xStride]);
        const std::uint16_t* row = h + p * ldh;
        for (std::int64_t j = 0; j < vectorCols; j += 32) {
            _mm256_storeu_ps(out + j, _mm256_fmadd_ps(v, halves8(row + j), _mm256_loadu_ps(out + j)));
            _mm256_storeu_ps(out + j + 8, _mm256_fmadd_ps(v, halves8(row + j + 8), _mm256_loadu_ps(out + j + 8)));
            _mm256_storeu_ps(out + j + 16, _mm256_fmadd_ps(v, halves8(row + j + 16), _mm256_loadu_ps(out + j + 16)));
            _mm256_storeu_ps(out + j + 24, _mm256_fmadd_ps(v, halves8(row + j + 24), _mm256_loadu_ps(out + j + 24)));
        }
        for (std::int64_t j = vectorCols; j < cols; ++j) out[j] += x[p * xStride] * halfBitsToFloat(row[j]);
    }
    // Scaling once at the end costs one multiplication per column instead of one per element of h.
    if (alpha != 1.0f) {
        for (std::int64_t j = 0; j < cols; ++j) out[j] *= alpha;
    }
}

template <Arithmetic op>
VELMORA_TARGET_AVX2 inline __m256 arithmetic8(__m256 a, __m256 b) noexcept
{
    if constexpr (op == Arithmetic::add) return _mm256_add_ps(a, b);
    else if constexpr (op == Arithmetic::sub) return _mm256_sub_ps(a, b);
    else if constexpr (op == Arithmetic::mul) return _mm256_mul_ps(a, b);
    else return _mm256_div_ps(a, b);
}

template <Arithmetic op>
VELMORA_TARGET_AVX2 void arithmeticAvx2(const float* a, std::int64_t aStride, const float* b, std::int64_t bStride, float* o,
                                        std::int64_t n, bool half) noexcept
{
    // An operand of stride 0 is spread over all lanes once, and the loop takes this copy instead
    // of loading. An operand of any other stride is loaded as consecutive elements, so 1 is the
    // only other stride that works.
    const __m256 va = _mm256_set1_ps(a[0]);
    const __m256 vb = _mm256_set1_ps(b[0]);
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 r = arithmetic8<op>(aStride != 0 ? _mm256_loadu_ps(a + k) : va, bStride != 0 ? _mm256_loadu_ps(b + k) : vb);
        // Narrowing and widening again leaves a float that half precision can hold, with ties
        // rounded to even.
        if (half) r = _mm256_cvtph_ps(_mm256_cvtps_ph(r, _MM_FROUND_TO_NEAREST_INT));
        _mm256_storeu_ps(o + k, r);
    }
    if (k < n) {
        // Both operands are gathered here before o is written. For division the padding lanes
        // compute 0 / 0 and hold NaN, but only the first n - k lanes are copied out.
        alignas(32) float x[8] = {}, y[8] = {}, r[8];
        for (std::int64_t i = k; i < n; ++i) {
            x[i - k] = a[i * aStride];
            y[i - k] = b[i * bStride];
        }
        __m256 v = arithmetic8<op>(_mm256_load_ps(x), _mm256_load_ps(y));
        if (half) v = _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
        _mm256_store_ps(r, v);
        for (std::int64_t i = k; i < n; ++i) o[i] = r[i - k];
    }
}

// value[u] of each of the eight vectors of a 64-element block.
template <Arithmetic op, bool half>
__attribute__((target("avx2,fma,f16c"), always_inline)) inline void blockStep(const __m256* a, const __m256* b, __m256* r) noexcept
{
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
        __m256 v = arithmetic8<op>(a[u], b[u]);
        if constexpr (half) v = _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
        r[u] = v;
    }
}

// Turns the run-time flag into a template argument, so the test is made once per block and not for
// each of its eight vectors.
template <Arithmetic op>
__attribute__((target("avx2,fma,f16c"), always_inline)) inline void blockStep(const __m256* a, const __m256* b, __m256* r,
                                                                              bool half) noexcept
{
    if (half) blockStep<op, true>(a, b, r);
    else blockStep<op, false>(a, b, r);
}

// The whole program on blocks of 64 elements held in registers and cache; returns the elements
// done (whole blocks).
VELMORA_TARGET_AVX2 std::int64_t evaluateElementwiseAvx2(std::span<const ElementwiseStep> steps, const ElementwiseInput* inputs,
                                                         std::size_t count, std::int64_t n, float* out, std::uint16_t* outHalf) noexcept
{
    constexpr std::int64_t kBlock = 64;
    // One slot of 64 floats for each value: the inputs in slots 0 to count - 1, then the result of
    // step j in slot count + j. count plus the number of steps must not exceed
    // kMaxElementwiseValues, or the steps write past the array.
    alignas(32) __m256 v[kMaxElementwiseValues][8];
    // Repeated inputs are filled in once, before the blocks; steps write only to slots from count
    // on, so these stay valid throughout. An input should set just one of f and h: f is looked at
    // first here, but h in the block loop.
    for (std::size_t k = 0; k < count; ++k) {
        if (inputs[k].stride != 0) continue;
        const __m256 value = _mm256_set1_ps(inputs[k].f != nullptr ? inputs[k].f[0] : halfBitsToFloat(inputs[k].h[0]));
        for (int u = 0; u < 8; ++u) v[k][u] = value;
    }
    // _mm_stream_si128 needs a 16-byte aligned address. Eight halves are 16 bytes, so when the
    // first address is aligned, all later ones are too.
    const bool streaming = outHalf != nullptr && reinterpret_cast<std::uintptr_t>(outHalf) % 16 == 0;
    std::int64_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (std::size_t k = 0; k < count; ++k) {
            const ElementwiseInput& s = inputs[k];
            if (s.stride == 0) continue;
            if (s.h != nullptr) {
#pragma GCC unroll 8
                for (int u = 0; u < 8; ++u) v[k][u] = halves8(s.h + i + 8 * u);
            } else {
#pragma GCC unroll 8
                for (int u = 0; u < 8; ++u) v[k][u] = _mm256_loadu_ps(s.f + i + 8 * u);
            }
        }
        // Steps run in order, as a step may read the slots of earlier ones.
        for (std::size_t j = 0; j < steps.size(); ++j) {
            const ElementwiseStep& step = steps[j];
            const __m256* a = v[step.x];
            const __m256* b = v[step.y];
            __m256* r = v[count + j];
            switch (step.op) {
            case Arithmetic::add: blockStep<Arithmetic::add>(a, b, r, step.half); break;
            case Arithmetic::sub: blockStep<Arithmetic::sub>(a, b, r, step.half); break;
            case Arithmetic::mul: blockStep<Arithmetic::mul>(a, b, r, step.half); break;
            // Every operation not named above is computed as a division, so the caller must first
            // check the steps with elementwiseInRegisters.
            default: blockStep<Arithmetic::div>(a, b, r, step.half); break;
            }
        }
        const __m256* result = v[count + steps.size() - 1];
        if (outHalf != nullptr && streaming) {
            for (int u = 0; u < 8; ++u)
                _mm_stream_si128(reinterpret_cast<__m128i*>(outHalf + i + 8 * u), _mm256_cvtps_ph(result[u], _MM_FROUND_TO_NEAREST_INT));
        } else if (outHalf != nullptr) {
            for (int u = 0; u < 8; ++u)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(outHalf + i + 8 * u), _mm256_cvtps_ph(result[u], _MM_FROUND_TO_NEAREST_INT));
        } else {
            for (int u = 0; u < 8; ++u) _mm256_storeu_ps(out + i + 8 * u, result[u]);
        }
    }
    // Streamed stores are weakly ordered. The fence makes them visible before any later store,
    // such as one that tells another thread the results are ready.
    if (streaming) _mm_sfence();
    return i;
}

VELMORA_TARGET_AVX2 void widenHalvesAvx2(const std::uint16_t* bits, float* out, std::int64_t n) noexcept
{
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) _mm256_storeu_ps(out + k, halves8(bits + k));
    for (; k < n; ++k) out[k] = halfBitsToFloat(bits[k]);
}

VELMORA_TARGET_AVX2 void narrowToHalvesAvx2(const float* values, std::uint16_t* bits, std::int64_t n) noexcept
{
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + k), _mm256_cvtps_ph(_mm256_loadu_ps(values + k), _MM_FROUND_TO_NEAREST_INT));
    }
    // The tail is converted by floatToHalfBits, which has to round as the instruction above does,
    // or a value's result would depend on its position in the array.
    for (; k < n; ++k) bits[k] = floatToHalfBits(values[k]);
}

VELMORA_TARGET_AVX2 void roundToHalfAvx2(float* values, std::int64_t n) noexcept
{
    std::int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        _mm256_storeu_ps(values + k, _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(values + k), _MM_FROUND_TO_NEAREST_INT)));
    }
    for (; k < n; ++k) values[k] = halfBitsToFloat(floatToHalfBits(values[k]));
}
#endif

} // namespace

// With the largest x as shift, no output exceeds 1 and none overflows: x = {1, 3} and shift 3 give
// 0.1353 and 1, and the sum 1.1353. The plain loop adds front to back and the vector one in eight
// partial sums, so totals may differ in the last bits.
float expShifted(const float* x, float shift, float* out, std::int64_t n) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) return expShiftedAvx2(x, shift, out, n);
#endif
    float sum = 0.0f;
    for (std::int64_t k = 0; k < n; ++k) {
        out[k] = std::exp(x[k] - shift);
        sum += out[k];
    }
    return sum;
}

void geluExact(const float* x, float* out, std::int64_t n) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) {
        geluExactAvx2(x, out, n);
        return;
    }
#endif
    // erfc keeps the negative tail that 1 + erf(x) would cancel to zero.
    for (std::int64_t k = 0; k < n; ++k) out[k] = 0.5f * x[k] * std::erfc(-x[k] * kInverseSqrt2);
}

void halfMatVec(const std::uint16_t* w, std::int64_t cols, std::int64_t rowBegin, std::int64_t rowEnd, const float* x, std::int64_t n,
                float* y, std::int64_t rowStride, std::int64_t vectorStride) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) {
        halfMatVecAvx2(w, cols, rowBegin, rowEnd, x, n, y, rowStride, vectorStride);
        return;
    }
#endif
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        const std::uint16_t* row = w + r * cols;
        for (std::int64_t t = 0; t < n; ++t) {
            const float* v = x + t * cols;
            float sum = 0.0f;
            for (std::int64_t k = 0; k < cols; ++k) sum += halfBitsToFloat(row[k]) * v[k];
            y[r * rowStride + t * vectorStride] = sum;
        }
    }
}

void vectorHalfMatrix(const float* x, std::int64_t xStride, const std::uint16_t* h, std::int64_t rows, std::int64_t cols, std::int64_t ldh,
                      float alpha, float* out) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) {
        vectorHalfMatrixAvx2(x, xStride, h, rows, cols, ldh, alpha, out);
        return;
    }
#endif
    // Goes column by column, unlike the vector version, and so needs a single running sum and no
    // clearing of out.
    for (std::int64_t j = 0; j < cols; ++j) {
        float sum = 0.0f;
        for (std::int64_t p = 0; p < rows; ++p) sum += x[p * xStride] * halfBitsToFloat(h[p * ldh + j]);
        out[j] = alpha * sum;
    }
}

void arithmetic(Arithmetic op, const float* a, std::int64_t aStride, const float* b, std::int64_t bStride, float* o, std::int64_t n,
                bool half) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) {
        switch (op) {
        case Arithmetic::add: arithmeticAvx2<Arithmetic::add>(a, aStride, b, bStride, o, n, half); return;
        case Arithmetic::sub: arithmeticAvx2<Arithmetic::sub>(a, aStride, b, bStride, o, n, half); return;
        case Arithmetic::mul: arithmeticAvx2<Arithmetic::mul>(a, aStride, b, bStride, o, n, half); return;
        case Arithmetic::div: arithmeticAvx2<Arithmetic::div>(a, aStride, b, bStride, o, n, half); return;
        // Other operations have no vector form and drop through to the plain loop below.
        default: break;
        }
    }
#endif
    // An operand of stride 0 is read again for every k, so o must not overlap it. An operand of
    // stride 1 may be o itself, as element k is read before it is written.
    for (std::int64_t k = 0; k < n; ++k) o[k] = apply(op, a[k * aStride], b[k * bStride]);
    if (half) roundToHalf(o, n);
}

bool elementwiseInRegisters(std::span<const ElementwiseStep> steps) noexcept
{
#if VELMORA_VECTOR_AVX2
    // A single step with another operation sends the whole program to the plain loop, as blocks
    // are not split between the two.
    return hasAvx2() && std::all_of(steps.begin(), steps.end(), [](const ElementwiseStep& step) {
               return step.op == Arithmetic::add || step.op == Arithmetic::sub || step.op == Arithmetic::mul || step.op == Arithmetic::div;
           });
#else
    static_cast<void>(steps);
    return false;
#endif
}

void evaluateElementwise(std::span<const ElementwiseStep> steps, const ElementwiseInput* inputs, std::size_t inputCount, std::int64_t n,
                         float* out, std::uint16_t* outHalf) noexcept
{
    std::int64_t i = 0;
#if VELMORA_VECTOR_AVX2
    // Returns the elements already done, where the loop below goes on: for n = 150, two blocks
    // cover 128 and the other 22 are computed one at a time. Without vector units i stays 0 and
    // the loop does them all.
    if (elementwiseInRegisters(steps)) i = evaluateElementwiseAvx2(steps, inputs, inputCount, n, out, outHalf);
#endif
    float v[kMaxElementwiseValues];
    for (; i < n; ++i) {
        for (std::size_t k = 0; k < inputCount; ++k) {
            const ElementwiseInput& s = inputs[k];
            v[k] = s.f != nullptr ? s.f[i * s.stride] : halfBitsToFloat(s.h[i * s.stride]);
        }
        // For (a + b) * b the inputs are values 0 and 1, step 0 adds 0 and 1 into value 2, and
        // step 1 multiplies 2 and 1 into value 3. With a = 3 and b = 2 these are 5 and 10, and
        // index 2 + 2 - 1 = 3 picks the result.
        for (std::size_t j = 0; j < steps.size(); ++j) {
            const ElementwiseStep& step = steps[j];
            const float r = apply(step.op, v[step.x], v[step.y]);
            v[inputCount + j] = step.half ? halfBitsToFloat(floatToHalfBits(r)) : r;
        }
        const float result = v[inputCount + steps.size() - 1];
        if (outHalf != nullptr) outHalf[i] = floatToHalfBits(result);
        else out[i] = result;
    }
}

float dot(const float* a, const float* b, std::int64_t n) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) return dotAvx2(a, b, n);
#endif
    float sum = 0.0f;
    for (std::int64_t k = 0; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

void widenHalves(const std::uint16_t* bits, float* out, std::int64_t n) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) {
        widenHalvesAvx2(bits, out, n);
        return;
    }
#endif
    for (std::int64_t k = 0; k < n; ++k) out[k] = halfBitsToFloat(bits[k]);
}

void narrowToHalves(const float* values, std::uint16_t* bits, std::int64_t n) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) {
        narrowToHalvesAvx2(values, bits, n);
        return;
    }
#endif
    for (std::int64_t k = 0; k < n; ++k) bits[k] = floatToHalfBits(values[k]);
}

void roundToHalf(float* values, std::int64_t n) noexcept
{
#if VELMORA_VECTOR_AVX2
    if (hasAvx2()) {
        roundToHalfAvx2(values, n);
        return;
    }
#endif
    for (std::int64_t k = 0; k < n; ++k) values[k] = halfBitsToFloat(floatToHalfBits(values[k]));
}

bool cpuHasVectorUnits() noexcept
{
#if VELMORA_VECTOR_AVX2
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // F16C is read from the feature bits of CPUID leaf 1. That bit describes the CPU alone, not
    // whether the system saves the wide registers, so it cannot stand in for the AVX2 test before
    // it.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 &&
           (ecx & bit_F16C) != 0;
#else
    return false;
#endif
}

} // namespace platform::coreml::runtime::vectormath
