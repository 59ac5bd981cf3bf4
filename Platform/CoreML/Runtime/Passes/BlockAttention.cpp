#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::coreml::runtime::passes {

namespace {

// A product's transpose flag `name` (false when absent); absent when it is not a constant.
std::optional<bool> transposeFlag(const Graph& graph, const Node& node, std::string_view name)
{
    for (const auto& input : node.inputs) {
        if (input.name != name) continue;
        if (input.slots.size() != 1) return std::nullopt;
        const auto slot = static_cast<std::size_t>(input.slots[0]);
        const Tensor& value = graph.values[slot];
        if (graph.constant[slot] == 0 || !value.hasData() || value.numel() != 1 || value.kind() == StorageKind::text) return std::nullopt;
        return value.number(0) != 0;
    }
    return false;
}

// The single slot of the product's operand `name`, or -1.
int operand(const Node& node, std::string_view name)
{
    for (const auto& input : node.inputs) {
        if (input.name == name) return input.isTuple || input.slots.size() != 1 ? -1 : input.slots[0];
    }
    return -1;
}

// Whether `node` is a product of one result with transposes (tx, ty) and no cache merge operand.
bool product(const Graph& graph, const Node& node, bool tx, bool ty)
{
    return node.kind == OpKind::matmul && node.outputs.size() == 1 && node.merges.empty() &&
           transposeFlag(graph, node, "transpose_x") == tx && transposeFlag(graph, node, "transpose_y") == ty;
}

// The scores product whose weights node `n` (values times weights transposed) reads as its only
// reader, or -1.
int scoresOf(const Graph& graph, std::size_t n)
{
    const Node& weighted = graph.node(n);
    if (!product(graph, weighted, false, true) || weighted.epilogues[0].has(Epilogue::Kind::softmax)) return -1;
    const int weights = operand(weighted, "y");
    if (weights < 0 || weights == operand(weighted, "x")) return -1;
    const int scores = graph.uses(weights) == 1 ? graph.producer(weights) : -1;
    if (scores < 0) return -1;
    const Node& node = graph.node(static_cast<std::size_t>(scores));
    if (!product(graph, node, true, false) || !node.epilogues[0].has(Epilogue::Kind::softmax)) return -1;
    return scores;
}

// One operation for the scores product and the product that weights values with them: the
// scores' inputs, then the weighting product's other inputs; the weighted values, then the
// weights (made only when the products run one by one); the products themselves as its parts,
// each with its epilogue.
Node blockOf(const Node& scores, const Node& weighted)
{
    Node block;
    block.kind = OpKind::blockedAttention;
    block.type = weighted.type;
    block.line = weighted.line;
    block.iosVersion = weighted.iosVersion;
    block.inputs = scores.inputs;
    for (const auto& input : weighted.inputs) {
        if (input.slots.size() != 1 || input.slots[0] != scores.outputs[0]) block.inputs.push_back(input);
    }
    for (const Node* part : {&weighted, &scores}) {
        block.outputs.push_back(part->outputs[0]);
        block.outputTypes.push_back(part->outputTypes[0]);
        block.outputNames.push_back(part->outputNames[0]);
        block.epilogues.emplace_back();
    }
    block.parts = std::make_shared<std::vector<Node>>(std::vector<Node>{scores, weighted});
    return block;
}

} // namespace

// Attention scores (queries transposed against keys) with an absorbed softmax, read only by the
// product of values and the transposed weights, run with that product as one operation, placed
// where the second was: per block of queries, the weights are made, finished and used in cache
// (an encoder layer's 108 MB of weights are never written).
void blockAttention(Graph& graph)
{
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        if (graph.removed(n)) continue;
        const int scores = scoresOf(graph, n);
        if (scores < 0) continue;
        Node block = blockOf(graph.node(static_cast<std::size_t>(scores)), graph.node(n));
        graph.remove(static_cast<std::size_t>(scores));
        graph.replace(n, std::move(block));
    }
}

} // namespace platform::coreml::runtime::passes
