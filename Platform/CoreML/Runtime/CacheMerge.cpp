#include "Platform/CoreML/Runtime/CacheMerge.hpp"

#include "Platform/CoreML/Runtime/HalfPrecision.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::coreml::runtime {

namespace {

// The elements of a mask of 0s and 1s along the last axis of `shape` alone, else null.
const float* columnMask(const Tensor& t, const Shape& shape)
{
    const std::int64_t columns = shape.back();
    if (t.rank() == 0 || t.numel() != columns || t.rank() > shape.size() || t.shape().back() != columns) return nullptr;
    const float* v = t.f();
    for (std::int64_t j = 0; j < columns; ++j) {
        if (v[j] != 0.0f && v[j] != 1.0f) return nullptr;
    }
    return v;
}

// A merge left as terms: its value's shape alone, which the reshapes on the way to the products
// pass on; the products read the terms (see Node::merges).
void cacheMergeKernel(OpContext& c)
{
    const ElementwiseProgram& program = *c.node().program;
    if (c.predicting()) {
        std::array<const Tensor*, ElementwiseProgram::kMaxSteps + 1> inputs{};
        for (int k = 0; k < program.inputCount; ++k) inputs[static_cast<std::size_t>(k)] = &c.input(static_cast<std::size_t>(k));
        if (const auto terms = cacheMergeTerms(program, std::span(inputs.data(), static_cast<std::size_t>(program.inputCount)))) {
            testhooks::counters().cacheMergesMade.fetch_add(1, std::memory_order_relaxed);
            c.setOutput(0, Tensor::shapeOnly(c.outputType(0), terms->a->shape()));
            return;
        }
    }
    opTable()[OpKind::fusedElementwise](c);
}

} // namespace

std::optional<CacheMergeTerms> cacheMergeTerms(const ElementwiseProgram& program, std::span<const Tensor* const> inputs)
{
    if (program.steps.size() != 3) return std::nullopt;
    std::vector<Shape> shapes;
    auto shapeOf = [&](int operand) -> const Shape& {
        return operand < program.inputCount ? inputs[static_cast<std::size_t>(operand)]->shape()
                                            : shapes[static_cast<std::size_t>(operand - program.inputCount)];
    };
    for (const auto& step : program.steps) shapes.push_back(kernels::broadcastShapes(shapeOf(step.x), shapeOf(step.y)));
    const Shape& shape = shapes.back();
    // Steps smaller than the result (shapes that broadcast only at run time) are computed apart.
    if (shape.empty() || shape.back() == 0 || elementCount(shape) == 0 ||
        !std::all_of(shapes.begin(), shapes.end(), [&](const Shape& s) { return s == shape; })) {
        return std::nullopt;
    }
    if (std::any_of(inputs.begin(), inputs.end(), [](const Tensor* t) { return t->kind() != StorageKind::f32; })) return std::nullopt;
    Shape rowShape = shape;
    rowShape.back() = 1;
    CacheMergeTerms terms;
    terms.columns = shape.back();
    for (int s = 0; s < 2; ++s) {
        const auto& step = program.steps[static_cast<std::size_t>(s)];
        int value = step.x;
        const float* mask = columnMask(*inputs[static_cast<std::size_t>(step.y)], shape);
        if (mask == nullptr) {
            mask = columnMask(*inputs[static_cast<std::size_t>(step.x)], shape);
            if (mask == nullptr) return std::nullopt;
            value = step.y;
        }
        const Tensor& t = *inputs[static_cast<std::size_t>(value)];
        if (t.shape() == shape && terms.a == nullptr) {
            // The products read a half-precision cache in place; other caches are merged here.
            if (t.halfBits() == nullptr) return std::nullopt;
            terms.a = &t;
            terms.aMask = mask;
        } else if (t.shape() == rowShape && terms.b == nullptr) {
            terms.b = &t;
            terms.bMask = mask;
            // Its product's rounding, or the sum's (the sum is exact: one of its terms is 0).
            terms.roundB = step.half || program.steps[2].half;
        } else {
            return std::nullopt;
        }
    }
    for (std::int64_t j = 0; j < terms.columns; ++j) {
        if (terms.aMask[j] != 0.0f && terms.bMask[j] != 0.0f) return std::nullopt;
    }
    return terms;
}

Tensor CacheMergeTerms::compute(DataType type) const
{
    testhooks::counters().cacheMergesComputed.fetch_add(1, std::memory_order_relaxed);
    Tensor out = Tensor::allocate(type, a->shape());
    const std::int64_t n = columns;
    const std::int64_t rows = n > 0 ? out.numel() / n : 0;
    // a is always a half-precision cache (cacheMergeTerms takes no other).
    const std::uint16_t* ah = a->halfBits();
    float* o = out.f();
    parallelFor(rows, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(n, 1)), [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t r = first; r < last; ++r) {
            const float value = row(r);
            for (std::int64_t j = 0; j < n; ++j) {
                o[r * n + j] = halfBitsToFloat(ah[r * n + j]) * aMask[j] + value * bMask[j];
            }
        }
    });
    return out;
}

void registerCacheMergeOps(OpTable& t) { t[OpKind::cacheMerge] = cacheMergeKernel; }

} // namespace platform::coreml::runtime
