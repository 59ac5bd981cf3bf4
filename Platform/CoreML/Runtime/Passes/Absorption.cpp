/*
 * Tests whether a node can take in the operation reading its result, then rewrites the graph so
 * that it does. Passes test first, since absorb itself checks nothing.
 */
#include "Platform/CoreML/Runtime/Passes/Absorption.hpp"

#include <algorithm>

namespace platform::coreml::runtime::passes {

int absorbingNode(const Graph& graph, int slot, OpKind kind, DataType type)
{
    // A second reader would still need the value as it was before the absorbed step.
    if (slot < 0 || graph.uses(slot) != 1) return -1;
    const int from = graph.producer(slot);
    if (from < 0) return -1;
    const Node& node = graph.node(static_cast<std::size_t>(from));
    if (node.kind != kind || node.outputs.size() != 1 || node.outputTypes[0].dataType != type) return -1;
    return from;
}

bool hasAnyStep(const Node& node, std::initializer_list<Epilogue::Kind> kinds)
{
    return std::any_of(kinds.begin(), kinds.end(), [&](Epilogue::Kind kind) { return node.epilogues[0].has(kind); });
}

void absorb(Graph& graph, std::size_t n, std::size_t follower, Epilogue::Step step, const Node::Input* addend)
{
    if (addend != nullptr) {
        // The count before the addend joins is its index: 2 on a node with two inputs.
        step.input = static_cast<int>(graph.node(n).inputs.size());
        graph.addInput(n, *addend);
    }
    Node& node = graph.node(n);
    node.epilogues[0].append(step, graph.node(follower).outputTypes[0].dataType);
    graph.takeResult(n, follower);
}

bool knownShape(const ValueType& type)
{
    // A type without dimensions counts as known.
    return std::all_of(type.dims.begin(), type.dims.end(), [](const auto& d) { return d.has_value(); });
}

} // namespace platform::coreml::runtime::passes
