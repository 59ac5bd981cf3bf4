#pragma once

#include "Platform/CoreML/Runtime/Graph.hpp"

#include <initializer_list>

// What the passes that let a product or convolution absorb the operation after it share.
namespace platform::coreml::runtime::passes {

// The node of `kind` whose single result is `slot`, when nothing else reads or returns that
// result and it has the element type `type`; else -1.
[[nodiscard]] int absorbingNode(const Graph& graph, int slot, OpKind kind, DataType type);

// Whether the epilogue of the node's result has a step of one of `kinds`.
[[nodiscard]] bool hasAnyStep(const Node& node, std::initializer_list<Epilogue::Kind> kinds);

// Node n takes in node `follower`, which reads its result, as the step `step` of its epilogue
// (an addend added as an input of n first): n then gives the follower's result.
void absorb(Graph& graph, std::size_t n, std::size_t follower, Epilogue::Step step, const Node::Input* addend = nullptr);

// Whether every size of `type` is known.
[[nodiscard]] bool knownShape(const ValueType& type);

} // namespace platform::coreml::runtime::passes
