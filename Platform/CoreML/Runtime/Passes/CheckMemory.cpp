#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include "Platform/CoreML/Runtime/RuntimeContext.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"

#include <string>
#include <utility>
#include <vector>

namespace platform::coreml::runtime::passes {

namespace {

// Bytes a computed value takes, by its shape from the shape check: 0 where that is not known
// (data-dependent; a prediction counts those as it allocates them).
std::size_t plannedBytes(const Graph& graph, int slot)
{
    const auto s = static_cast<std::size_t>(slot);
    if (s >= graph.checked.size()) return 0;
    const Tensor& t = graph.checked[s];
    if (t.unknown() || t.kind() == StorageKind::text) return 0;
    return static_cast<std::size_t>(t.numel()) * 4;
}

} // namespace

// Walks the nodes in running order, adding each result and taking away what the node frees: the
// peak is what a prediction holds at once. A program beyond the budget fails here rather than
// at every prediction, after minutes of swapping or in the allocator.
void checkMemory(Graph& graph)
{
    const std::size_t budget = RuntimeContext::instance().memoryBudget();
    // Per slot: what its maker added (inputs, freed after their last reader too, add nothing).
    std::vector<std::size_t> held(graph.values.size(), 0);
    std::size_t live = 0;
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        if (graph.removed(n)) continue;
        const Node& node = graph.node(n);
        for (const int slot : node.outputs) {
            held[static_cast<std::size_t>(slot)] = plannedBytes(graph, slot);
            live += held[static_cast<std::size_t>(slot)];
        }
        if (live > budget) {
            throw RuntimeError::invalidModel(graph.programFile, node.line,
                                             "operation '" + node.type + "' makes the values held at once " + std::to_string(live) +
                                                 " bytes, more than the memory budget of " + std::to_string(budget) + " bytes");
        }
        for (const int slot : node.release) live -= std::exchange(held[static_cast<std::size_t>(slot)], 0);
    }
}

} // namespace platform::coreml::runtime::passes
