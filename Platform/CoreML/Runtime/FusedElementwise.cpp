#include "Platform/CoreML/Runtime/FusedElementwise.hpp"

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::coreml::runtime {

namespace {

using namespace kernels;
using Op = ElementwiseProgram::Op;

// Elements of a row a fused operation keeps in cache at once, per piece.
constexpr std::int64_t kSegment = 1024;

// Elements at p[k * stride]; stride 0 repeats one value.
struct Operand {
    const float* p = nullptr;
    std::int64_t stride = 1;
};

// Where one input's elements of a piece are: floats or half-precision bits, every element
// (stride 1) or one repeated (stride 0).
struct Source {
    const float* f = nullptr;
    const std::uint16_t* h = nullptr;
    std::int64_t stride = 1;
    [[nodiscard]] float at(std::int64_t i) const { return f != nullptr ? f[i * stride] : halfBitsToFloat(h[i * stride]); }
};

float scalarOp(Op op, float a, float b)
{
    switch (op) {
    case Op::add: return a + b;
    case Op::sub: return a - b;
    case Op::mul: return a * b;
    case Op::div: return a / b;
    case Op::maximum: return std::fmax(a, b);
    case Op::minimum: return std::fmin(a, b);
    }
    return 0.0f;
}

// The same arithmetic as the separate operations' kernels, rounded to half precision when
// `half` (as a result declared fp16 is).
void apply(Op op, Operand a, Operand b, float* o, std::int64_t n, bool half)
{
    using vectormath::Arithmetic;
    switch (op) {
    case Op::add: vectormath::arithmetic(Arithmetic::add, a.p, a.stride, b.p, b.stride, o, n, half); return;
    case Op::sub: vectormath::arithmetic(Arithmetic::sub, a.p, a.stride, b.p, b.stride, o, n, half); return;
    case Op::mul: vectormath::arithmetic(Arithmetic::mul, a.p, a.stride, b.p, b.stride, o, n, half); return;
    case Op::div: vectormath::arithmetic(Arithmetic::div, a.p, a.stride, b.p, b.stride, o, n, half); return;
    case Op::maximum:
    case Op::minimum:
        for (std::int64_t k = 0; k < n; ++k) o[k] = scalarOp(op, a.p[k * a.stride], b.p[k * b.stride]);
        if (half) roundToHalf(o, static_cast<std::size_t>(n));
        return;
    }
}

constexpr std::size_t kMaxValues = 2 * ElementwiseProgram::kMaxSteps + 2;

// Elements [from, n) one at a time.
void evaluateTail(const ElementwiseProgram& program, const Source* sources, std::int64_t from, std::int64_t n, float* out, std::uint16_t* outHalf)
{
    const auto count = static_cast<std::size_t>(program.inputCount);
    float v[kMaxValues];
    for (std::int64_t i = from; i < n; ++i) {
        for (std::size_t k = 0; k < count; ++k) v[k] = sources[k].at(i);
        for (std::size_t j = 0; j < program.steps.size(); ++j) {
            const auto& step = program.steps[j];
            const float r = scalarOp(step.op, v[step.x], v[step.y]);
            v[count + j] = step.half ? roundToHalf(r) : r;
        }
        const float result = v[count + program.steps.size() - 1];
        if (outHalf != nullptr) outHalf[i] = floatToHalfBits(result);
        else out[i] = result;
    }
}

#if defined(__x86_64__)
template <Op op, bool half>
__attribute__((target("avx2,fma,f16c"), always_inline)) inline void blockStep(const __m256* a, const __m256* b, __m256* r)
{
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
        __m256 v;
        if constexpr (op == Op::add) v = _mm256_add_ps(a[u], b[u]);
        else if constexpr (op == Op::sub) v = _mm256_sub_ps(a[u], b[u]);
        else if constexpr (op == Op::mul) v = _mm256_mul_ps(a[u], b[u]);
        else v = _mm256_div_ps(a[u], b[u]);
        if constexpr (half) v = _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
        r[u] = v;
    }
}

template <Op op>
__attribute__((target("avx2,fma,f16c"), always_inline)) inline void blockStep(const __m256* a, const __m256* b, __m256* r, bool half)
{
    if (half) blockStep<op, true>(a, b, r);
    else blockStep<op, false>(a, b, r);
}

// The whole program on blocks of 64 elements held in cache: each input is read once and the
// result written once, with no passes over memory in between.
__attribute__((target("avx2,fma,f16c"))) void evaluateAvx2(const ElementwiseProgram& program, const Source* sources, std::int64_t n, float* out,
                                                            std::uint16_t* outHalf)
{
    constexpr std::int64_t kBlock = 64;
    const auto count = static_cast<std::size_t>(program.inputCount);
    const std::size_t steps = program.steps.size();
    alignas(32) __m256 v[kMaxValues][8];
    for (std::size_t k = 0; k < count; ++k) {
        if (sources[k].stride != 0) continue;
        const __m256 value = _mm256_set1_ps(sources[k].at(0));
        for (int u = 0; u < 8; ++u) v[k][u] = value;
    }
    const bool streaming = outHalf != nullptr && reinterpret_cast<std::uintptr_t>(outHalf) % 16 == 0;
    std::int64_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (std::size_t k = 0; k < count; ++k) {
            const Source& s = sources[k];
            if (s.stride == 0) continue;
            if (s.h != nullptr) {
#pragma GCC unroll 8
                for (int u = 0; u < 8; ++u) v[k][u] = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.h + i + 8 * u)));
            } else {
#pragma GCC unroll 8
                for (int u = 0; u < 8; ++u) v[k][u] = _mm256_loadu_ps(s.f + i + 8 * u);
            }
        }
        for (std::size_t j = 0; j < steps; ++j) {
            const auto& step = program.steps[j];
            const __m256* a = v[step.x];
            const __m256* b = v[step.y];
            __m256* r = v[count + j];
            switch (step.op) {
            case Op::add: blockStep<Op::add>(a, b, r, step.half); break;
            case Op::sub: blockStep<Op::sub>(a, b, r, step.half); break;
            case Op::mul: blockStep<Op::mul>(a, b, r, step.half); break;
            default: blockStep<Op::div>(a, b, r, step.half); break;
            }
        }
        const __m256* result = v[count + steps - 1];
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
    if (streaming) _mm_sfence();
    evaluateTail(program, sources, i, n, out, outHalf);
}
#endif

// The result's dimensions without those of size 1, neighbours merged where every input allows
// it, with each input's element strides over them (0 where it is broadcast).
struct Layout {
    Shape shape;
    std::vector<Shape> strides;
};

Layout coalesce(const Shape& out, const std::vector<const Tensor*>& inputs)
{
    Layout layout;
    std::vector<Shape> full;
    for (const Tensor* t : inputs) full.push_back(broadcastStrides(t->shape(), out));
    layout.strides.resize(inputs.size());
    for (std::size_t d = 0; d < out.size(); ++d) {
        if (out[d] == 1) continue;
        bool merge = !layout.shape.empty();
        for (std::size_t k = 0; merge && k < inputs.size(); ++k) merge = layout.strides[k].back() == full[k][d] * out[d];
        if (merge) {
            layout.shape.back() *= out[d];
            for (std::size_t k = 0; k < inputs.size(); ++k) layout.strides[k].back() = full[k][d];
        } else {
            layout.shape.push_back(out[d]);
            for (std::size_t k = 0; k < inputs.size(); ++k) layout.strides[k].push_back(full[k][d]);
        }
    }
    if (layout.shape.empty()) {
        layout.shape.push_back(1);
        for (auto& s : layout.strides) s.push_back(0);
    }
    return layout;
}

// Steps whose results are smaller than the final one (a flexible shape that broadcasts only
// at run time): each step over whole values, as the separate operations would run.
void runStepwise(OpContext& c, const ElementwiseProgram& program, const std::vector<const Tensor*>& inputs, const std::vector<Shape>& shapes,
                 Tensor& out)
{
    std::vector<Tensor> results;
    std::vector<std::vector<float>> scratch(inputs.size());
    std::vector<const float*> data;
    for (std::size_t k = 0; k < inputs.size(); ++k) data.push_back(floatsOf(*inputs[k], scratch[k]));
    auto shapeOf = [&](int operand) -> const Shape& {
        return operand < program.inputCount ? inputs[static_cast<std::size_t>(operand)]->shape()
                                            : shapes[static_cast<std::size_t>(operand - program.inputCount)];
    };
    for (std::size_t j = 0; j < program.steps.size(); ++j) {
        const auto& step = program.steps[j];
        const bool last = j + 1 == program.steps.size();
        Tensor result = last ? out : Tensor::allocate(DataType::fp32, shapes[j]);
        float* o = result.f();
        const float* a = data[static_cast<std::size_t>(step.x)];
        const float* b = data[static_cast<std::size_t>(step.y)];
        forEachBroadcast(shapes[j], broadcastStrides(shapeOf(step.x), shapes[j]), broadcastStrides(shapeOf(step.y), shapes[j]),
                         [&](std::int64_t i, std::int64_t ia, std::int64_t ib) { o[i] = scalarOp(step.op, a[ia], b[ib]); });
        if (step.half) roundToHalf(o, static_cast<std::size_t>(result.numel()));
        results.push_back(result);
        data.push_back(results.back().f());
    }
    (void)c.takeRounding(0); // the last step rounded the result
}

void fusedElementwiseKernel(OpContext& c)
{
    const ElementwiseProgram& program = *c.node().program;
    const auto count = static_cast<std::size_t>(program.inputCount);
    std::vector<const Tensor*> inputs;
    for (std::size_t k = 0; k < count; ++k) inputs.push_back(&c.input(k));
    std::vector<Shape> shapes;
    auto shapeOf = [&](int operand) -> const Shape& {
        return operand < program.inputCount ? inputs[static_cast<std::size_t>(operand)]->shape()
                                            : shapes[static_cast<std::size_t>(operand - program.inputCount)];
    };
    for (const auto& step : program.steps) shapes.push_back(broadcastShapes(shapeOf(step.x), shapeOf(step.y)));
    const Shape shape = shapes.back();
    if (c.shapeOnly()) {
        (void)c.out(0, shape);
        return;
    }
    for (const Tensor* t : inputs) c.require(t->kind() == StorageKind::f32, "fused arithmetic needs floating-point operands");
    const std::int64_t total = elementCount(shape);
    if (total == 0 || !std::all_of(shapes.begin(), shapes.end(), [&](const Shape& s) { return s == shape; })) {
        runStepwise(c, program, inputs, shapes, c.out(0, shape));
        return;
    }
    const bool halfResult = program.halfResult && c.outputType(0) == DataType::fp16;
    Tensor result = halfResult ? Tensor::allocateHalves(DataType::fp16, shape) : Tensor::allocate(c.outputType(0), shape);

    const Layout layout = coalesce(shape, inputs);
    const std::size_t rank = layout.shape.size();
    const std::int64_t inner = layout.shape[rank - 1];
    const std::int64_t rows = total / inner;
    const std::int64_t segments = (inner + kSegment - 1) / kSegment;
    const std::int64_t segment = (inner + segments - 1) / segments;
    std::vector<const float*> floats(count, nullptr);
    std::vector<const std::uint16_t*> halves(count, nullptr);
    for (std::size_t k = 0; k < count; ++k) {
        halves[k] = inputs[k]->halfBits();
        if (halves[k] == nullptr) floats[k] = inputs[k]->f();
    }
    float* o = halfResult ? nullptr : result.f();
    std::uint16_t* oh = halfResult ? result.writableHalfBits() : nullptr;
    const std::size_t steps = program.steps.size();
#if defined(__x86_64__)
    const bool registers = vectormath::vectorUnitsActive() && std::none_of(program.steps.begin(), program.steps.end(), [](const auto& step) {
        return step.op == Op::maximum || step.op == Op::minimum;
    });
#else
    const bool registers = false;
#endif
    parallelFor(rows * segments, std::max<std::int64_t>(1, kElementGrain / 4 / segment), [&](std::int64_t first, std::int64_t last) {
        std::vector<Source> sources(count);
        // Working rows kept by each thread from one operation to the next: dozens of these
        // operations run per decoder step.
        thread_local std::vector<float> buffers;
        buffers.resize(std::max(buffers.size(), (count + steps + 1) * static_cast<std::size_t>(segment)));
        std::vector<Operand> operands(count + steps);
        std::vector<std::int64_t> offsets(count);
        for (std::int64_t piece = first; piece < last; ++piece) {
            const std::int64_t row = piece / segments;
            const std::int64_t begin = piece % segments * segment;
            const std::int64_t length = std::min(segment, inner - begin);
            std::fill(offsets.begin(), offsets.end(), 0);
            for (std::int64_t rest = row, d = static_cast<std::int64_t>(rank) - 1; d-- > 0;) {
                const std::int64_t i = rest % layout.shape[static_cast<std::size_t>(d)];
                rest /= layout.shape[static_cast<std::size_t>(d)];
                for (std::size_t k = 0; k < count; ++k) offsets[k] += i * layout.strides[k][static_cast<std::size_t>(d)];
            }
            if (registers) {
                for (std::size_t k = 0; k < count; ++k) {
                    const std::int64_t stride = layout.strides[k][rank - 1];
                    const std::int64_t base = offsets[k] + begin * stride;
                    if (stride <= 1) {
                        sources[k] = {floats[k] != nullptr ? floats[k] + base : nullptr, halves[k] != nullptr ? halves[k] + base : nullptr, stride};
                        continue;
                    }
                    float* buffer = buffers.data() + k * static_cast<std::size_t>(segment);
                    for (std::int64_t i = 0; i < length; ++i) {
                        const std::int64_t at = base + i * stride;
                        buffer[i] = halves[k] != nullptr ? halfBitsToFloat(halves[k][at]) : floats[k][at];
                    }
                    sources[k] = {buffer, nullptr, 1};
                }
#if defined(__x86_64__)
                evaluateAvx2(program, sources.data(), length, o != nullptr ? o + row * inner + begin : nullptr,
                             oh != nullptr ? oh + row * inner + begin : nullptr);
#endif
                continue;
            }
            for (std::size_t k = 0; k < count; ++k) {
                const std::int64_t stride = layout.strides[k][rank - 1];
                const std::int64_t base = offsets[k] + begin * stride;
                if (floats[k] != nullptr && stride <= 1) {
                    operands[k] = {floats[k] + base, stride};
                    continue;
                }
                // Half-precision elements are widened here, in cache; other strides gathered.
                float* buffer = buffers.data() + k * static_cast<std::size_t>(segment);
                const std::int64_t n = stride == 0 ? 1 : length;
                if (halves[k] != nullptr && stride <= 1) {
                    halfToFloat(halves[k] + base, buffer, static_cast<std::size_t>(n));
                } else {
                    for (std::int64_t i = 0; i < n; ++i) {
                        const std::int64_t at = base + i * stride;
                        buffer[i] = halves[k] != nullptr ? halfBitsToFloat(halves[k][at]) : floats[k][at];
                    }
                }
                operands[k] = {buffer, stride == 0 ? 0 : 1};
            }
            for (std::size_t j = 0; j < steps; ++j) {
                const auto& step = program.steps[j];
                float* values = j + 1 == steps && o != nullptr ? o + row * inner + begin
                                                                : buffers.data() + (count + j) * static_cast<std::size_t>(segment);
                apply(step.op, operands[static_cast<std::size_t>(step.x)], operands[static_cast<std::size_t>(step.y)], values, length, step.half);
                operands[count + j] = {values, 1};
            }
            if (oh != nullptr) floatToHalf(operands[count + steps - 1].p, oh + row * inner + begin, static_cast<std::size_t>(length));
        }
    });
    c.setOutput(0, std::move(result));
    (void)c.takeRounding(0); // the last step rounded the result
}

} // namespace

void registerFusedElementwiseOps(OpTable& t) { t[OpKind::fusedElementwise] = fusedElementwiseKernel; }

} // namespace platform::coreml::runtime
