/*
 * Evaluates a small program of elementwise float steps as one operation. The kernel first derives
 * the broadcast shape of each step. If they all equal the final shape and the result is not empty,
 * the dimensions are merged, rows are cut into pieces, and parallel workers carry each piece
 * through the whole program before the next one. Otherwise the steps run one after another over
 * whole tensors. Both paths number operands alike: the inputs come first, then the step results,
 * so a step may only read results of steps before it.
 */
#include "Platform/CoreML/Runtime/FusedElementwise.hpp"

#include "Platform/CoreML/Runtime/HalfPrecision.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <cmath>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

// A tree of 8 two-operand steps has at most 9 inputs and 8 results, 17 values, which fits the 18
// demanded here. Raising kMaxSteps may need a larger limit in the vector code.
static_assert(2 * ElementwiseProgram::kMaxSteps + 2 <= vectormath::kMaxElementwiseValues);
// Elements of a row a fused operation keeps in cache at once, per piece.
constexpr std::int64_t kSegment = 1024;

// Elements at p[k * stride]; stride 0 repeats one value.
struct Operand {
    const float* p = nullptr;
    std::int64_t stride = 1;
};

// The result's dimensions without those of size 1, neighbours merged where every input allows
// it, with each input's element strides over them (0 where it is broadcast).
struct Layout {
    Shape shape;
    std::vector<Shape> strides;
};

// Dimension d joins the one before it when, for each input, stepping the earlier dimension once
// equals walking all of d. For a result {2,3,4} with inputs {2,3,4} and {4}, the strides are
// 12,4,1 and 0,0,1: the first two dimensions merge (12 = 4 * 3 and 0 = 0 * 3), the third does not
// (0 is not 1 * 4), which leaves {6,4} with strides {4,1} and {0,1}.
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
            // The merged dimension is walked in steps of its innermost part, so the later stride
            // replaces the earlier one.
            for (std::size_t k = 0; k < inputs.size(); ++k) layout.strides[k].back() = full[k][d];
        } else {
            layout.shape.push_back(out[d]);
            for (std::size_t k = 0; k < inputs.size(); ++k) layout.strides[k].push_back(full[k][d]);
        }
    }
    // A scalar or an all-ones shape still needs one dimension, because the kernel takes the last
    // one as its row. Only one element is read, so stride 0 is enough.
    if (layout.shape.empty()) {
        layout.shape.push_back(1);
        for (auto& s : layout.strides) s.push_back(0);
    }
    return layout;
}

// Steps whose results are smaller than the final one (a flexible shape that broadcasts only
// at run time): each step over whole values, as the separate operations would run.
void runStepwise(OpContext& c, const ElementwiseProgram& program, const std::vector<const Tensor*>& inputs,
                 const std::vector<Shape>& shapes, Tensor& out)
{
    std::vector<Tensor> results;
    // Declared outside the loop because data keeps raw pointers that may lead into these buffers
    // until the last step.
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
        // The last step writes through a copy of out, so this relies on Tensor copies sharing
        // their storage.
        Tensor result = last ? out : Tensor::allocate(DataType::fp32, shapes[j]);
        float* o = result.f();
        const float* a = data[static_cast<std::size_t>(step.x)];
        const float* b = data[static_cast<std::size_t>(step.y)];
        forEachBroadcast(shapes[j], broadcastStrides(shapeOf(step.x), shapes[j]), broadcastStrides(shapeOf(step.y), shapes[j]),
                         [&](std::int64_t i, std::int64_t ia, std::int64_t ib) { o[i] = apply(step.op, a[ia], b[ib]); });
        // Rounding must happen before a later step reads these values, or the results would differ
        // from those of separate operations.
        if (step.half) vectormath::roundToHalf(o, result.numel());
        // Keeps intermediate tensors alive, as data holds only bare pointers to their elements.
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
    // Steps are in evaluation order, so shapeOf finds the shape of any earlier step already in the
    // list.
    for (const auto& step : program.steps) shapes.push_back(broadcastShapes(shapeOf(step.x), shapeOf(step.y)));
    const Shape shape = shapes.back();
    // A run on shapes alone stops here, before operand kinds are tested or elements are touched.
    if (c.shapeOnly()) {
        (void)c.out(0, shape);
        return;
    }
    for (const Tensor* t : inputs) c.require(t->kind() == StorageKind::f32, "fused arithmetic needs floating-point operands");
    const std::int64_t total = elementCount(shape);
    // An empty result must not reach the code below, where the row length is a divisor. An
    // intermediate can be smaller than the result too: adding two {1} inputs and then a {4} gives
    // the step shapes {1} and {4}, and the piecewise loop assumes equal lengths throughout.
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
    // Rounds up twice to get nearly even pieces of at most kSegment elements. A row of 2500 gives
    // 3 segments of 834, with 832 left for the last one; a row of 1025 gives 513 and 512 rather
    // than 1024 and 1.
    const std::int64_t segments = (inner + kSegment - 1) / kSegment;
    const std::int64_t segment = (inner + segments - 1) / segments;
    std::vector<const float*> floats(count, nullptr);
    std::vector<const std::uint16_t*> halves(count, nullptr);
    for (std::size_t k = 0; k < count; ++k) {
        // Exactly one of the two pointers is looked up as the source of an input: half bits where
        // the tensor has them, floats otherwise.
        halves[k] = inputs[k]->halfBits();
        if (halves[k] == nullptr) floats[k] = inputs[k]->f();
    }
    float* o = halfResult ? nullptr : result.f();
    std::uint16_t* oh = halfResult ? result.writableHalfBits() : nullptr;
    const std::size_t steps = program.steps.size();
    const bool registers = vectormath::elementwiseInRegisters(program.steps);
    // Pieces are numbered across rows and cover disjoint ranges of the result, so workers can
    // write to it without locking.
    parallelFor(rows * segments, std::max<std::int64_t>(1, kElementGrain / 4 / segment), [&](std::int64_t first, std::int64_t last) {
        std::vector<vectormath::ElementwiseInput> sources(count);
        // Working rows kept by each thread from one operation to the next: dozens of these
        // operations run per decoder step.
        thread_local std::vector<float> buffers;
        // Grows but never shrinks, and must be sized before pointers into it are taken. Areas of
        // segment floats follow the operand numbering: input k uses area k, step j uses area count
        // + j.
        buffers.resize(std::max(buffers.size(), (count + steps + 1) * static_cast<std::size_t>(segment)));
        std::vector<Operand> operands(count + steps);
        std::vector<std::int64_t> offsets(count);
        std::vector<const Shape*> strides;
        for (const Shape& s : layout.strides) strides.push_back(&s);
        for (std::int64_t piece = first; piece < last; ++piece) {
            // With 3 segments of 834 per row, piece 7 is row 2, segment 1, starting at element
            // 834.
            const std::int64_t row = piece / segments;
            const std::int64_t begin = piece % segments * segment;
            const std::int64_t length = std::min(segment, inner - begin);
            // Covers only the outer dimensions; the position inside the row is added below as
            // begin * stride.
            broadcastOffsets(std::span(layout.shape.data(), rank - 1), row, strides, offsets);
            if (registers) {
                for (std::size_t k = 0; k < count; ++k) {
                    const std::int64_t stride = layout.strides[k][rank - 1];
                    const std::int64_t base = offsets[k] + begin * stride;
                    // Contiguous and repeated inputs are handed over in place, in either
                    // precision. Other strides are gathered into floats first.
                    if (stride <= 1) {
                        sources[k] = {floats[k] != nullptr ? floats[k] + base : nullptr, halves[k] != nullptr ? halves[k] + base : nullptr,
                                      stride};
                        continue;
                    }
                    float* buffer = buffers.data() + k * static_cast<std::size_t>(segment);
                    for (std::int64_t i = 0; i < length; ++i) {
                        const std::int64_t at = base + i * stride;
                        buffer[i] = halves[k] != nullptr ? halfBitsToFloat(halves[k][at]) : floats[k][at];
                    }
                    sources[k] = {buffer, nullptr, 1};
                }
                vectormath::evaluateElementwise(program.steps, sources.data(), count, length,
                                                o != nullptr ? o + row * inner + begin : nullptr,
                                                oh != nullptr ? oh + row * inner + begin : nullptr);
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
                // A repeated value is converted once and then read with stride 0, whatever the
                // length of the piece.
                const std::int64_t n = stride == 0 ? 1 : length;
                if (halves[k] != nullptr && stride <= 1) {
                    vectormath::widenHalves(halves[k] + base, buffer, n);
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
                // The final step writes straight into a float result. For a half-precision result
                // it stays in the working buffer and is narrowed after the loop.
                float* values = j + 1 == steps && o != nullptr ? o + row * inner + begin
                                                               : buffers.data() + (count + j) * static_cast<std::size_t>(segment);
                const Operand a = operands[static_cast<std::size_t>(step.x)];
                const Operand b = operands[static_cast<std::size_t>(step.y)];
                // The same arithmetic as the separate operations' kernels, rounded as their results.
                vectormath::arithmetic(step.op, a.p, a.stride, b.p, b.stride, values, length, step.half);
                operands[count + j] = {values, 1};
            }
            if (oh != nullptr) vectormath::narrowToHalves(operands[count + steps - 1].p, oh + row * inner + begin, length);
        }
    });
    c.setOutput(0, std::move(result));
    (void)c.takeRounding(0); // the last step rounded the result
}

} // namespace

void registerFusedElementwiseOps(OpTable& t) { t[OpKind::fusedElementwise] = fusedElementwiseKernel; }

} // namespace platform::coreml::runtime
