#pragma once

#include "Platform/CoreML/Runtime/Graph.hpp"

#include <initializer_list>
#include <string_view>

// What the passes that let a product or convolution absorb the operation after it share.
namespace platform::coreml::runtime::passes {

// The node of `kind` whose single result is `slot`, when nothing else reads or returns that
// result and it has the element type `type`; else -1.
[[nodiscard]] int absorbingNode(const Graph& graph, int slot, OpKind kind, DataType type);

// Whether node n has an input named one of `names`.
[[nodiscard]] bool hasAnyInput(const Node& node, std::initializer_list<std::string_view> names);

// Whether every size of `type` is known.
[[nodiscard]] bool knownShape(const ValueType& type);

} // namespace platform::coreml::runtime::passes
