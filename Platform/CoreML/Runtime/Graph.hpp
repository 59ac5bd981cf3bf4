#pragma once

#include "Platform/CoreML/Runtime/CachePlan.hpp"
#include "Platform/CoreML/Runtime/Node.hpp"
#include "Platform/CoreML/Runtime/Program.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml::runtime {

// A function's input, state or output.
struct Port {
    std::string name;
    ValueType type;
    // Output shapes worked out by the load-time shape check (absent when data-dependent).
    std::optional<Shape> resolvedShape;
};

// A program function while it is compiled: operations over numbered value slots, the values
// known at load, and which operation makes and which read each slot. The load-time passes
// rewrite it; an Executable then runs what is left.
//
// The producer and reader queries stay right as long as a node's inputs and results change only
// through the methods below; a pass may change its other fields directly. Removed nodes stay
// (numbered as before) until compact().
class Graph {
public:
    // Names the program in messages.
    std::filesystem::path programFile;
    std::vector<Port> inputs;
    std::vector<Port> states;
    std::vector<Port> outputs;
    std::vector<int> inputSlots;
    std::vector<int> outputSlots;
    // Shapes for inputs with flexible dimensions, for the shape check.
    std::map<std::string, Shape> defaultShapes;
    // Per slot: the value of a constant (a decoded literal, a folded result), else empty.
    std::vector<Tensor> values;
    // Per slot: whether it holds a constant.
    std::vector<char> constant;
    // Per slot, once the shapes are checked: its value from the run on shapes alone (the
    // shape, and the elements of small integer values).
    std::vector<Tensor> checked;
    // Once lifetimes are planned: the slots that are not constants.
    std::vector<int> variableSlots;
    // Once result caching is planned.
    CachePlan caching;

    // The shape an input `name` of `type` has at load: its default shape when that fits, else
    // its fixed sizes with 1 for each flexible one.
    [[nodiscard]] Shape loadShape(const ValueType& type, const std::string& name) const;

    // A new slot holding `value`.
    int addSlot(Tensor value, bool isConstant);
    // Makes `slot` the function's next output, described by `port`.
    void addOutput(Port port, int slot);

    [[nodiscard]] std::size_t nodeCount() const noexcept { return nodes_.size(); }
    [[nodiscard]] const Node& node(std::size_t n) const { return nodes_[n]; }
    [[nodiscard]] Node& node(std::size_t n) { return nodes_[n]; }
    [[nodiscard]] bool removed(std::size_t n) const { return removed_[n] != 0; }
    // The nodes in running order, without the removed ones (for an Executable).
    [[nodiscard]] std::vector<Node> takeNodes();

    // The live node that makes `slot`, or -1 (inputs, constants).
    [[nodiscard]] int producer(int slot) const { return producer_[static_cast<std::size_t>(slot)]; }
    // The live nodes that read `slot`, once per read.
    [[nodiscard]] std::span<const int> readers(int slot) const;
    // Reads of `slot` by live nodes plus its appearances among the function's outputs.
    [[nodiscard]] int uses(int slot) const;
    [[nodiscard]] bool isOutput(int slot) const { return outputUses_[static_cast<std::size_t>(slot)] > 0; }
    // Whether every use of `slot` is as an operand (x or y) of a matrix product, directly or
    // through reshapes.
    [[nodiscard]] bool readByProductsOnly(int slot) const;

    // Adds `node` after the others; returns its number.
    std::size_t append(Node node);
    void addInput(std::size_t n, Node::Input input);
    // Node n gives the single result of node `follower` (which it now computes) instead of its
    // own; `follower` is removed.
    void takeResult(std::size_t n, std::size_t follower);
    void replace(std::size_t n, Node node);
    void remove(std::size_t n);
    // Drops removed nodes, renumbering the others.
    void compact();

private:
    void index(std::size_t n);
    void unindex(std::size_t n);

    std::vector<Node> nodes_;
    std::vector<char> removed_;
    std::vector<int> producer_;
    // Per slot, once per read: the nodes that read it, including the reads of nodes since removed
    // or replaced that are listed in unread_, which readers() drops when it is next asked. One
    // value may have thousands of readers (a program input), so dropping one at each removal
    // would make a pass over a long program quadratic.
    mutable std::vector<std::vector<int>> readers_;
    mutable std::vector<std::vector<int>> unread_;
    std::vector<int> outputUses_;
};

} // namespace platform::coreml::runtime
