#include "Platform/CoreML/Runtime/Passes/Absorption.hpp"
#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include <initializer_list>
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
        else if (input.name != parameter || graph.constant[slot] == 0 || !value.hasData() || value.numel() != 1 || !accepts(value))
            return -1;
    }
    return x;
}

// Node n (reading slot x) joins the node of `kind` that made x as the step `step`, unless that
// node's epilogue has a step of the kinds `before` already.
void absorbInto(Graph& graph, std::size_t n, int x, OpKind kind, Epilogue::Kind step, std::initializer_list<Epilogue::Kind> before)
{
    const int from = absorbingNode(graph, x, kind, graph.node(n).outputTypes[0].dataType);
    if (from < 0 || hasAnyStep(graph.node(static_cast<std::size_t>(from)), before)) return;
    absorb(graph, static_cast<std::size_t>(from), n, {step});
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
            if (const int x = onlyInput(graph, node, "axis", lastAxis); x >= 0)
                absorbInto(graph, n, x, OpKind::matmul, Epilogue::Kind::softmax, {Epilogue::Kind::softmax});
        } else if (node.kind == OpKind::gelu) {
            const auto exact = [](const Tensor& mode) { return mode.kind() == StorageKind::text && mode.texts()[0] == "EXACT"; };
            // One of a gelu and a residual, as for the residuals.
            if (const int x = onlyInput(graph, node, "mode", exact); x >= 0)
                absorbInto(graph, n, x, OpKind::conv, Epilogue::Kind::gelu, {Epilogue::Kind::gelu, Epilogue::Kind::add});
        }
    }
}

} // namespace platform::coreml::runtime::passes
