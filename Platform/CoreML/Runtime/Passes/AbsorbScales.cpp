#include "Platform/CoreML/Runtime/Passes/Absorption.hpp"
#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include <cmath>
#include <utility>

namespace platform::coreml::runtime::passes {

namespace {

// A scalar constant 2^e with |e| < 100.
bool powerOfTwo(const Graph& graph, int slot)
{
    const Tensor& t = graph.values[static_cast<std::size_t>(slot)];
    if (graph.constant[static_cast<std::size_t>(slot)] == 0 || !t.hasData() || t.kind() != StorageKind::f32 || t.rank() != 0) return false;
    int exponent = 0;
    const double v = t.number(0);
    return std::isfinite(v) && std::fabs(std::frexp(v, &exponent)) == 0.5 && exponent > -100 && exponent < 100;
}

} // namespace

// A matrix product scaled by a power of two (attention scores times 1/sqrt(head size)) is one
// operation: sgemm's alpha for an fp32 result (exact), a step after the rounding of an fp16
// one (see Epilogue). It saves two passes over the largest values of the program.
void absorbScales(Graph& graph)
{
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        const Node& mul = graph.node(n);
        if (graph.removed(n) || mul.kind != OpKind::mul || mul.inputs.size() != 2 || mul.outputs.size() != 1) continue;
        const Node::Input* x = nullptr;
        const Node::Input* y = nullptr;
        for (const auto& input : mul.inputs) (input.name == "x" ? x : y) = &input;
        if (x == nullptr || y == nullptr || x->slots.size() != 1 || y->slots.size() != 1) continue;
        int factor = y->slots[0];
        int product = x->slots[0];
        if (!powerOfTwo(graph, factor)) std::swap(factor, product);
        if (!powerOfTwo(graph, factor)) continue;
        const int from = absorbingNode(graph, product, OpKind::matmul, mul.outputTypes[0].dataType);
        // One scale per product: a second one in a row stays an operation of its own.
        if (from < 0 || hasAnyStep(graph.node(static_cast<std::size_t>(from)), {Epilogue::Kind::scale})) continue;
        const auto factorValue = static_cast<float>(graph.values[static_cast<std::size_t>(factor)].number(0));
        absorb(graph, static_cast<std::size_t>(from), n, {Epilogue::Kind::scale, factorValue});
    }
}

} // namespace platform::coreml::runtime::passes
