#include "Platform/CoreML/Runtime/FusedElementwise.hpp"

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

// Inner results a fused operation keeps in cache at once, per piece of a row.
constexpr std::size_t kMaxSteps = 8;
static_assert(2 * kMaxSteps + 2 <= vectormath::kMaxElementwiseValues);
constexpr std::int64_t kSegment = 1024;

std::optional<Arithmetic> fusableOp(const std::string& type)
{
    if (type == "add") return Arithmetic::add;
    if (type == "sub") return Arithmetic::sub;
    if (type == "mul") return Arithmetic::mul;
    if (type == "real_div") return Arithmetic::div;
    if (type == "maximum") return Arithmetic::maximum;
    if (type == "minimum") return Arithmetic::minimum;
    return std::nullopt;
}

std::string inputName(int k)
{
    std::string name = std::to_string(k);
    name.insert(name.begin(), 'x');
    return name;
}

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
                         [&](std::int64_t i, std::int64_t ia, std::int64_t ib) { o[i] = apply(step.op, a[ia], b[ib]); });
        if (step.half) vectormath::roundToHalf(o, result.numel());
        results.push_back(result);
        data.push_back(results.back().f());
    }
    if (c.roundsToHalf(0)) c.markRounded(0);
}

// The terms of x * m1 + y * m2 when the operands allow (see BlendTerms): masks of 0s and 1s
// along the last axis only, never both 1, one product of a half-precision value of the result's
// shape and one of a value per row (this step's key or value). The products that read the
// terms check that value (and their other operand) for non-finite elements, which the terms
// would give other results for, and then compute the merge.
std::shared_ptr<const BlendTerms> blendTerms(const ElementwiseProgram& program, const std::vector<const Tensor*>& inputs, const Shape& shape)
{
    if (program.steps.size() != 3 || shape.empty() || shape.back() == 0) return nullptr;
    const std::int64_t columns = shape.back();
    Shape rowShape = shape;
    rowShape.back() = 1;
    auto columnMask = [&](int operand, std::vector<float>& mask) {
        const Tensor& t = *inputs[static_cast<std::size_t>(operand)];
        if (t.rank() == 0 || t.numel() != columns || t.rank() > shape.size() || t.shape().back() != columns) return false;
        const float* v = t.f();
        for (std::int64_t j = 0; j < columns; ++j) {
            if (v[j] != 0.0f && v[j] != 1.0f) return false;
        }
        mask.assign(v, v + columns);
        return true;
    };
    auto terms = std::make_shared<BlendTerms>();
    bool haveA = false, haveB = false;
    for (int s = 0; s < 2; ++s) {
        const auto& step = program.steps[static_cast<std::size_t>(s)];
        std::vector<float> mask;
        int value = step.x;
        if (!columnMask(step.y, mask)) {
            if (!columnMask(step.x, mask)) return nullptr;
            value = step.y;
        }
        const Tensor& t = *inputs[static_cast<std::size_t>(value)];
        if (t.shape() == shape && !haveA) {
            // The products read a half-precision cache in place; other caches are merged here.
            if (t.halfBits() == nullptr) return nullptr;
            terms->a = t;
            terms->aMask = std::move(mask);
            haveA = true;
        } else if (t.shape() == rowShape && !haveB) {
            terms->b = t;
            terms->bMask = std::move(mask);
            // Its product's rounding, or the sum's (the sum is exact: one of its terms is 0).
            terms->roundB = step.half || program.steps[2].half;
            haveB = true;
        } else {
            return nullptr;
        }
    }
    for (std::int64_t j = 0; j < columns; ++j) {
        if (terms->aMask[static_cast<std::size_t>(j)] != 0.0f && terms->bMask[static_cast<std::size_t>(j)] != 0.0f) return nullptr;
    }
    return terms;
}

void fusedElementwiseKernel(OpContext& c)
{
    const ElementwiseProgram& program = *c.node().program;
    const auto count = static_cast<std::size_t>(program.inputCount);
    std::vector<const Tensor*> inputs;
    for (std::size_t k = 0; k < count; ++k) inputs.push_back(&c.in(inputName(static_cast<int>(k))));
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
    if (program.blend && c.predicting()) {
        if (auto terms = blendTerms(program, inputs, shape)) {
            c.setOutput(0, Tensor::blend(c.outputType(0), shape, std::move(terms)));
            return;
        }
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
    const bool registers = vectormath::elementwiseInRegisters(program.steps);
    parallelFor(rows * segments, std::max<std::int64_t>(1, kElementGrain / 4 / segment), [&](std::int64_t first, std::int64_t last) {
        std::vector<vectormath::ElementwiseInput> sources(count);
        // Working rows kept by each thread from one operation to the next: dozens of these
        // operations run per decoder step.
        thread_local std::vector<float> buffers;
        buffers.resize(std::max(buffers.size(), (count + steps + 1) * static_cast<std::size_t>(segment)));
        std::vector<Operand> operands(count + steps);
        std::vector<std::int64_t> offsets(count);
        std::vector<const Shape*> strides;
        for (const Shape& s : layout.strides) strides.push_back(&s);
        for (std::int64_t piece = first; piece < last; ++piece) {
            const std::int64_t row = piece / segments;
            const std::int64_t begin = piece % segments * segment;
            const std::int64_t length = std::min(segment, inner - begin);
            broadcastOffsets(std::span(layout.shape.data(), rank - 1), row, strides, offsets);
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
                vectormath::evaluateElementwise(program.steps, sources.data(), count, length, o != nullptr ? o + row * inner + begin : nullptr,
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
    if (c.roundsToHalf(0)) c.markRounded(0);
}

} // namespace

void fuseElementwise(std::vector<Node>& nodes, const std::vector<Tensor>& values, const std::vector<char>& keep)
{
    std::vector<int> readers(values.size(), 0);
    std::vector<int> producer(values.size(), -1);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        for (const auto& input : nodes[n].inputs) {
            for (const int slot : input.slots) ++readers[static_cast<std::size_t>(slot)];
        }
        for (const int slot : nodes[n].outputs) producer[static_cast<std::size_t>(slot)] = static_cast<int>(n);
    }
    auto known = [&](int slot) {
        const Tensor& t = values[static_cast<std::size_t>(slot)];
        return !t.unknown() && t.kind() == StorageKind::f32;
    };
    // The operation's two operands, when it is float arithmetic of one element type.
    auto operandsOf = [&](const Node& node) -> std::optional<std::pair<int, int>> {
        if (!fusableOp(node.type) || node.inputs.size() != 2 || node.outputs.size() != 1 || node.program) return std::nullopt;
        int x = -1, y = -1;
        for (const auto& input : node.inputs) {
            if (input.isTuple || input.slots.size() != 1) return std::nullopt;
            if (input.name == "x") x = input.slots[0];
            else if (input.name == "y") y = input.slots[0];
            else return std::nullopt;
        }
        const DataType type = node.outputTypes[0].dataType;
        if (x < 0 || y < 0 || !known(x) || !known(y) || !known(node.outputs[0]) || storageKind(type) != StorageKind::f32) return std::nullopt;
        if (values[static_cast<std::size_t>(x)].dtype() != type || values[static_cast<std::size_t>(y)].dtype() != type) return std::nullopt;
        return std::make_pair(x, y);
    };

    std::vector<std::vector<std::size_t>> readersOf(values.size());
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        for (const auto& input : nodes[n].inputs) {
            for (const int slot : input.slots) readersOf[static_cast<std::size_t>(slot)].push_back(n);
        }
    }
    // Whether every use of a value is an operand of a matrix product (not an absorbed mask),
    // directly or through reshapes.
    std::function<bool(int)> readByProductsOnly = [&](int slot) {
        if (keep[static_cast<std::size_t>(slot)] != 0 || readersOf[static_cast<std::size_t>(slot)].empty()) return false;
        for (const std::size_t n : readersOf[static_cast<std::size_t>(slot)]) {
            const Node& reader = nodes[n];
            if (reader.type == "matmul") {
                for (const auto& input : reader.inputs) {
                    const bool reads = std::find(input.slots.begin(), input.slots.end(), slot) != input.slots.end();
                    if (reads && input.name != "x" && input.name != "y") return false;
                }
                continue;
            }
            if (reader.type != "reshape" || reader.outputs.size() != 1 || !readByProductsOnly(reader.outputs[0])) return false;
        }
        return true;
    };
    // x * m1 + y * m2 over four inputs: the form of a key/value cache merge.
    auto twoProductsSummed = [](const ElementwiseProgram& p) {
        if (p.steps.size() != 3) return false;
        const int n = p.inputCount;
        const auto product = [n](const ElementwiseProgram::Step& step) { return step.op == Arithmetic::mul && step.x < n && step.y < n; };
        const auto& sum = p.steps[2];
        return product(p.steps[0]) && product(p.steps[1]) && sum.op == Arithmetic::add &&
               ((sum.x == n && sum.y == n + 1) || (sum.x == n + 1 && sum.y == n));
    };
    std::vector<char> absorbed(nodes.size(), 0);
    for (std::size_t root = nodes.size(); root-- > 0;) {
        if (absorbed[root] != 0 || !operandsOf(nodes[root])) continue;
        const Shape& shape = values[static_cast<std::size_t>(nodes[root].outputs[0])].shape();
        std::vector<int> leaves;
        std::vector<std::string> leafNames;
        std::vector<ElementwiseProgram::Step> steps; // step operands: leaf k, or -(j + 1) for step j
        std::vector<std::size_t> members;
        std::function<int(int, const std::string&)> operand;
        // A step for `node`'s arithmetic after the steps of its absorbed operands.
        auto addStep = [&](const Node& node) {
            const auto [x, y] = *operandsOf(node);
            auto variable = [&](const char* name) {
                for (const auto& input : node.inputs) {
                    if (input.name == name) return input.variables.empty() ? std::string() : input.variables[0];
                }
                return std::string();
            };
            const int a = operand(x, variable("x"));
            const int b = operand(y, variable("y"));
            steps.push_back({*fusableOp(node.type), a, b, node.outputTypes[0].dataType == DataType::fp16});
            return -static_cast<int>(steps.size());
        };
        operand = [&](int slot, const std::string& variable) -> int {
            const int from = producer[static_cast<std::size_t>(slot)];
            if (from >= 0 && absorbed[static_cast<std::size_t>(from)] == 0 && readers[static_cast<std::size_t>(slot)] == 1 &&
                keep[static_cast<std::size_t>(slot)] == 0 && members.size() + 2 < kMaxSteps &&
                values[static_cast<std::size_t>(slot)].shape() == shape && operandsOf(nodes[static_cast<std::size_t>(from)])) {
                members.push_back(static_cast<std::size_t>(from));
                absorbed[static_cast<std::size_t>(from)] = 1;
                return addStep(nodes[static_cast<std::size_t>(from)]);
            }
            const auto it = std::find(leaves.begin(), leaves.end(), slot);
            if (it != leaves.end()) return static_cast<int>(it - leaves.begin());
            leaves.push_back(slot);
            leafNames.push_back(variable);
            return static_cast<int>(leaves.size() - 1);
        };
        addStep(nodes[root]);
        if (members.empty()) continue;

        auto program = std::make_shared<ElementwiseProgram>();
        program->inputCount = static_cast<int>(leaves.size());
        program->halfResult = nodes[root].outputTypes[0].dataType == DataType::fp16 && readByProductsOnly(nodes[root].outputs[0]);
        for (auto step : steps) {
            if (step.x < 0) step.x = program->inputCount - step.x - 1;
            if (step.y < 0) step.y = program->inputCount - step.y - 1;
            program->steps.push_back(step);
        }
        program->blend = twoProductsSummed(*program) && readByProductsOnly(nodes[root].outputs[0]);
        Node& node = nodes[root];
        node.kernel = fusedElementwiseKernel;
        node.program = std::move(program);
        node.inputs.clear();
        for (std::size_t k = 0; k < leaves.size(); ++k) node.inputs.push_back({inputName(static_cast<int>(k)), {leaves[k]}, {leafNames[k]}, false});
    }
    std::vector<Node> kept;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (absorbed[n] == 0) kept.push_back(std::move(nodes[n]));
    }
    nodes = std::move(kept);
}

} // namespace platform::coreml::runtime
