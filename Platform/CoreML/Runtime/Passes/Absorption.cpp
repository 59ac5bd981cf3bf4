#include "Platform/CoreML/Runtime/Passes/Absorption.hpp"

#include <algorithm>

namespace platform::coreml::runtime::passes {

int absorbingNode(const Graph& graph, int slot, OpKind kind, DataType type)
{
    if (slot < 0 || graph.uses(slot) != 1) return -1;
    const int from = graph.producer(slot);
    if (from < 0) return -1;
    const Node& node = graph.node(static_cast<std::size_t>(from));
    if (node.kind != kind || node.outputs.size() != 1 || node.outputTypes[0].dataType != type) return -1;
    return from;
}

bool hasAnyInput(const Node& node, std::initializer_list<std::string_view> names)
{
    return std::any_of(node.inputs.begin(), node.inputs.end(),
                       [&](const Node::Input& input) { return std::find(names.begin(), names.end(), input.name) != names.end(); });
}

bool knownShape(const ValueType& type)
{
    return std::all_of(type.dims.begin(), type.dims.end(), [](const auto& d) { return d.has_value(); });
}

} // namespace platform::coreml::runtime::passes
