/*
 * Keeps the graph's nodes, value slots and the index of who makes and who reads each slot
 * consistent while passes rewrite it. Adding or replacing a node indexes its slots at once,
 * whereas dropped reads are only noted and are settled when the readers of that slot are next
 * asked for. Removal marks a node and leaves its number in place until compaction rebuilds the
 * list and the index.
 */
#include "Platform/CoreML/Runtime/Graph.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace platform::coreml::runtime {

Shape Graph::loadShape(const ValueType& type, const std::string& name) const
{
    const auto it = defaultShapes.find(name);
    if (it != defaultShapes.end() && it->second.size() == type.dims.size()) return it->second;
    Shape shape;
    for (const auto& d : type.dims) shape.push_back(d ? *d : 1);
    return shape;
}

// The per-slot arrays grow together here, so a slot number is a valid index into each of them.
int Graph::addSlot(Tensor value, bool isConstant)
{
    values.push_back(std::move(value));
    constant.push_back(isConstant ? 1 : 0);
    producer_.push_back(-1);
    readers_.emplace_back();
    unread_.emplace_back();
    outputUses_.push_back(0);
    return static_cast<int>(values.size() - 1);
}

void Graph::addOutput(Port port, int slot)
{
    outputs.push_back(std::move(port));
    outputSlots.push_back(slot);
    ++outputUses_[static_cast<std::size_t>(slot)];
}

// If node 4 reads a slot twice, node 7 once, and node 4 is then replaced by a version reading it
// once, the list is 4,4,7,4 with 4,4 noted as gone, which leaves 7,4. The span points into the
// stored list, so adding a reader of this slot may invalidate it.
std::span<const int> Graph::readers(int slot) const
{
    auto& list = readers_[static_cast<std::size_t>(slot)];
    auto& gone = unread_[static_cast<std::size_t>(slot)];
    if (!gone.empty()) {
        // Each listed removal drops the first read left by that node: a replaced node's new
        // reads follow its old ones.
        std::unordered_map<int, int> pending;
        for (const int n : gone) ++pending[n];
        std::erase_if(list, [&](int n) {
            const auto it = pending.find(n);
            return it != pending.end() && it->second-- > 0;
        });
        gone.clear();
    }
    return list;
}

int Graph::uses(int slot) const { return static_cast<int>(readers(slot).size()) + outputUses_[static_cast<std::size_t>(slot)]; }

bool Graph::readByProductsOnly(int slot) const
{
    // A slot that nothing reads is answered with false, as is a function output.
    if (isOutput(slot) || readers(slot).empty()) return false;
    for (const int n : readers(slot)) {
        const Node& reader = nodes_[static_cast<std::size_t>(n)];
        if (reader.kind == OpKind::matmul) {
            for (const auto& input : reader.inputs) {
                const bool reads = std::find(input.slots.begin(), input.slots.end(), slot) != input.slots.end();
                if (reads && input.name != "x" && input.name != "y") return false;
            }
            continue;
        }
        // A reshape passes the question on to its own single result, so a chain of reshapes
        // qualifies only if it ends in products.
        if (reader.kind != OpKind::reshape || reader.outputs.size() != 1 || !readByProductsOnly(reader.outputs[0])) return false;
    }
    return true;
}

std::vector<Node> Graph::takeNodes()
{
    compact();
    return std::move(nodes_);
}

std::size_t Graph::append(Node node)
{
    nodes_.push_back(std::move(node));
    removed_.push_back(0);
    index(nodes_.size() - 1);
    return nodes_.size() - 1;
}

void Graph::addInput(std::size_t n, Node::Input input)
{
    for (const int slot : input.slots) readers_[static_cast<std::size_t>(slot)].push_back(static_cast<int>(n));
    nodes_[n].inputs.push_back(std::move(input));
}

// Node n keeps its number and inputs; reads it takes over from the follower have to be added with
// addInput. Its former result slot is left without a producer.
void Graph::takeResult(std::size_t n, std::size_t follower)
{
    Node& node = nodes_[n];
    const Node& from = nodes_[follower];
    auto& own = producer_[static_cast<std::size_t>(node.outputs[0])];
    if (own == static_cast<int>(n)) own = -1;
    node.outputs[0] = from.outputs[0];
    node.outputTypes[0] = from.outputTypes[0];
    node.outputNames[0] = from.outputNames[0];
    remove(follower);
    // Removing the follower cleared this slot's producer, so n is entered afterwards.
    producer_[static_cast<std::size_t>(node.outputs[0])] = static_cast<int>(n);
}

void Graph::replace(std::size_t n, Node node)
{
    // Must come before the assignment, since it notes the reads of the old node's inputs.
    unindex(n);
    nodes_[n] = std::move(node);
    index(n);
}

void Graph::remove(std::size_t n)
{
    unindex(n);
    removed_[n] = 1;
}

// Node numbers held by a caller are stale after this: with node 1 of 0, 1, 2 removed, node 2
// becomes 1. Slot numbers do not change.
void Graph::compact()
{
    std::vector<Node> kept;
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        if (removed_[n] == 0) kept.push_back(std::move(nodes_[n]));
    }
    nodes_.clear();
    removed_.clear();
    std::fill(producer_.begin(), producer_.end(), -1);
    for (auto& list : readers_) list.clear();
    for (auto& list : unread_) list.clear();
    for (Node& node : kept) append(std::move(node));
}

void Graph::index(std::size_t n)
{
    const Node& node = nodes_[n];
    for (const auto& input : node.inputs) {
        for (const int slot : input.slots) readers_[static_cast<std::size_t>(slot)].push_back(static_cast<int>(n));
    }
    for (const int slot : node.outputs) producer_[static_cast<std::size_t>(slot)] = static_cast<int>(n);
}

void Graph::unindex(std::size_t n)
{
    const Node& node = nodes_[n];
    for (const auto& input : node.inputs) {
        for (const int slot : input.slots) unread_[static_cast<std::size_t>(slot)].push_back(static_cast<int>(n));
    }
    for (const int slot : node.outputs) {
        // Cleared only if this node is still the recorded producer, as another may have taken the
        // slot over.
        if (producer_[static_cast<std::size_t>(slot)] == static_cast<int>(n)) producer_[static_cast<std::size_t>(slot)] = -1;
    }
}

} // namespace platform::coreml::runtime
