#include "Platform/CoreML/Runtime/Passes/Absorption.hpp"
#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include <algorithm>
#include <initializer_list>

namespace platform::coreml::runtime::passes {

namespace {

// An addition of two single values.
bool isAddition(const Node& node)
{
    return node.kind == OpKind::add && node.inputs.size() == 2 && node.outputs.size() == 1 &&
           std::all_of(node.inputs.begin(), node.inputs.end(),
                       [](const Node::Input& input) { return input.slots.size() == 1 && !input.isTuple; });
}

bool readBySoftmax(const Graph& graph, int slot)
{
    const auto readers = graph.readers(slot);
    return graph.uses(slot) == 1 && readers.size() == 1 && graph.node(static_cast<std::size_t>(readers[0])).kind == OpKind::softmax;
}

// The addition n of a value made before a node of `kind` to that node's result joins it as an
// add step, when the addition alone reads the result, both results are declared with the same
// known shape and the node's epilogue has no step of the kinds `after`.
void absorbAddition(Graph& graph, std::size_t n, OpKind kind, std::initializer_list<Epilogue::Kind> after)
{
    const Node& addition = graph.node(n);
    for (int side = 0; side < 2; ++side) {
        const int product = addition.inputs[static_cast<std::size_t>(side)].slots[0];
        const int other = addition.inputs[static_cast<std::size_t>(1 - side)].slots[0];
        const int from = absorbingNode(graph, product, kind, addition.outputTypes[0].dataType);
        if (from < 0 || graph.producer(other) >= from) continue;
        const Node& node = graph.node(static_cast<std::size_t>(from));
        if (hasAnyStep(node, after) || !knownShape(node.outputTypes[0]) || node.outputTypes[0].dims != addition.outputTypes[0].dims)
            continue;
        const Node::Input addend{"", {other}, {std::string()}, false};
        absorb(graph, static_cast<std::size_t>(from), n, {Epilogue::Kind::add}, &addend);
        return;
    }
}

} // namespace

// An addition to a product that a softmax reads (an attention mask, between the scale and the
// softmax) joins the product; an addition to a convolution's result (a transformer block's
// residual connection, after its output projection or second MLP product) joins the
// convolution. Either way the added value must be made before the product.
void absorbMasksAndResiduals(Graph& graph)
{
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        if (graph.removed(n) || !isAddition(graph.node(n))) continue;
        // A product takes one mask, before its softmax; a convolution one of a residual and a gelu.
        if (readBySoftmax(graph, graph.node(n).outputs[0])) {
            absorbAddition(graph, n, OpKind::matmul, {Epilogue::Kind::add, Epilogue::Kind::softmax});
        } else {
            absorbAddition(graph, n, OpKind::conv, {Epilogue::Kind::gelu, Epilogue::Kind::add});
        }
    }
}

} // namespace platform::coreml::runtime::passes
