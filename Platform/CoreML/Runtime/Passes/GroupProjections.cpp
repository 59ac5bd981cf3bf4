#include "Platform/CoreML/Runtime/Passes/Absorption.hpp"
#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::coreml::runtime::passes {

namespace {

// The input slot of a convolution that can join a group: one result, a constant half-precision
// [Cout, Cin, 1, 1] weight, a constant bias, unit strides and dilations, no padding, one group,
// and nothing absorbed; else -1.
int pointwiseInput(const Graph& graph, const Node& node)
{
    if (node.kind != OpKind::conv || node.outputs.size() != 1 || hasAnyStep(node, {Epilogue::Kind::add, Epilogue::Kind::gelu})) return -1;
    const auto constant = [&](int slot) {
        return graph.constant[static_cast<std::size_t>(slot)] != 0 && graph.values[static_cast<std::size_t>(slot)].hasData();
    };
    int x = -1;
    for (const auto& input : node.inputs) {
        if (input.isTuple || input.slots.size() != 1) return -1;
        const int slot = input.slots[0];
        const Tensor& t = graph.values[static_cast<std::size_t>(slot)];
        if (input.name == "x") {
            x = slot;
        } else if (input.name == "weight") {
            if (!constant(slot) || t.halfBits() == nullptr || t.rank() != 4 || t.dim(2) != 1 || t.dim(3) != 1) return -1;
        } else if (input.name == "bias") {
            if (!constant(slot)) return -1;
        } else if (input.name == "strides" || input.name == "dilations" || input.name == "pad") {
            if (!constant(slot) || t.kind() != StorageKind::i32) return -1;
            for (std::int64_t i = 0; i < t.numel(); ++i) {
                if (t.i()[i] != (input.name == "pad" ? 0 : 1)) return -1;
            }
        } else if (input.name == "groups") {
            if (!constant(slot) || t.kind() != StorageKind::i32 || t.numel() != 1 || t.i()[0] != 1) return -1;
        } else if (input.name == "pad_type") {
            if (!constant(slot) || t.kind() != StorageKind::text || t.texts().empty()) return -1;
            const std::string& type = t.texts()[0];
            if (type != "valid" && type != "same" && type != "same_lower" && type != "custom") return -1;
        } else {
            return -1;
        }
    }
    return x;
}

// Whether `x` is a program input declared with more than one position: its convolutions would run
// one by one in a group, which would only hold all their results at once (a decoder's
// cross-attention keys and values of all layers, 110 MB, where one layer's 4.6 MB are needed).
bool manyPositions(const Graph& graph, int x)
{
    for (std::size_t k = 0; k < graph.inputSlots.size(); ++k) {
        if (graph.inputSlots[k] != x) continue;
        const auto& dims = graph.inputs[k].type.dims;
        return !dims.empty() && dims.back() && *dims.back() > 1;
    }
    return false;
}

// One node for the convolutions `members` of input `x`: inputs "x", "weight<k>" and "bias<k>",
// their results in order, and the convolutions themselves to run one by one.
Node groupOf(const Graph& graph, int x, const std::vector<std::size_t>& members)
{
    Node group;
    const Node& head = graph.node(members[0]);
    group.kind = OpKind::projectionGroup;
    group.type = head.type;
    group.line = head.line;
    group.iosVersion = head.iosVersion;
    group.inputs.push_back({"x", {x}, {std::string()}, false});
    auto parts = std::make_shared<std::vector<Node>>();
    for (std::size_t k = 0; k < members.size(); ++k) {
        const Node& member = graph.node(members[k]);
        for (const auto& input : member.inputs) {
            if (input.name == "weight" || input.name == "bias")
                group.inputs.push_back({input.name + std::to_string(k), input.slots, input.variables, false});
        }
        group.outputs.push_back(member.outputs[0]);
        group.outputTypes.push_back(member.outputTypes[0]);
        group.outputNames.push_back(member.outputNames[0]);
        group.epilogues.push_back(member.epilogues[0]);
        parts->push_back(member);
    }
    group.parts = std::move(parts);
    return group;
}

} // namespace

// Pointwise convolutions of one input with constant half-precision weights (a layer's query,
// key and value projections) become one operation, placed where the first was: for one
// position, one loop over all their weights instead of one each.
void groupProjections(Graph& graph)
{
    std::map<int, std::vector<std::size_t>> byInput;
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        if (graph.removed(n)) continue;
        if (const int x = pointwiseInput(graph, graph.node(n)); x >= 0) byInput[x].push_back(n);
    }
    for (const auto& [x, members] : byInput) {
        if (members.size() < 2 || manyPositions(graph, x)) continue;
        Node group = groupOf(graph, x, members);
        graph.replace(members[0], std::move(group));
        for (std::size_t k = 1; k < members.size(); ++k) graph.remove(members[k]);
    }
}

} // namespace platform::coreml::runtime::passes
