#include "Platform/CoreML/Runtime/Passes/Absorption.hpp"
#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include "Platform/CoreML/Runtime/OpContext.hpp"

#include <string_view>

namespace platform::coreml::runtime::passes {

namespace {

// The slot `node` reads as "x" when that is all it reads besides at most a one-element constant
// `parameter` that `accepts`; else -1.
template <typename Accepts>
int onlyInput(const Graph& graph, const Node& node, std::string_view parameter, Accepts accepts)
{
    int x = -1;
    for (const auto& input : node.inputs) {
        if (input.slots.size() != 1 || input.isTuple) return -1;
        const auto slot = static_cast<std::size_t>(input.slots[0]);
        const Tensor& value = graph.values[slot];
        if (input.name == "x") x = input.slots[0];
        else if (input.name != parameter || graph.constant[slot] == 0 || !value.hasData() || value.numel() != 1 || !accepts(value)) return -1;
    }
    return x;
}

// Node n (reading slot x) joins the node of `kind` that made x, which applies it (told by the
// marker input) while its result is still in cache. Not after an absorbed residual: it would
// then apply before the residual.
void absorb(Graph& graph, std::size_t n, int x, OpKind kind, std::string_view marker)
{
    const int from = absorbingNode(graph, x, kind, graph.node(n).outputTypes[0].dataType);
    if (from < 0 || hasAnyInput(graph.node(static_cast<std::size_t>(from)), {marker, kConvResidual})) return;
    const auto into = static_cast<std::size_t>(from);
    graph.addInput(into, {std::string(marker), {}, {}, false});
    graph.takeResult(into, n);
}

} // namespace

// A softmax over the last axis of a matrix product is applied right after each head's product,
// while its scores are still in cache; an exact gelu of a convolution (a transformer's MLP)
// joins the pass that adds its bias and rounds it.
void absorbSoftmaxAndGelu(Graph& graph)
{
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        const Node& node = graph.node(n);
        if (graph.removed(n) || node.outputs.size() != 1) continue;
        if (node.kind == OpKind::softmax) {
            const auto last = static_cast<double>(node.outputTypes[0].dims.size()) - 1;
            const auto lastAxis = [last](const Tensor& axis) {
                return axis.kind() != StorageKind::text && (axis.number(0) == -1 || axis.number(0) == last);
            };
            if (const int x = onlyInput(graph, node, "axis", lastAxis); x >= 0) absorb(graph, n, x, OpKind::matmul, kMatmulSoftmax);
        } else if (node.kind == OpKind::gelu) {
            const auto exact = [](const Tensor& mode) { return mode.kind() == StorageKind::text && mode.texts()[0] == "EXACT"; };
            if (const int x = onlyInput(graph, node, "mode", exact); x >= 0) absorb(graph, n, x, OpKind::conv, kConvGelu);
        }
    }
}

} // namespace platform::coreml::runtime::passes
