#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

namespace platform::coreml::runtime::passes {

// Each computed value is freed after its last reader (a node's release list), one that nothing
// reads right after its maker (the weights a blocked attention leaves unwritten, made only when
// it runs its products one by one); constants that nothing reads any more (folded into others)
// are dropped.
void planLifetimes(Graph& graph)
{
    const std::size_t slots = graph.values.size();
    std::vector<int> lastUse(slots, -1);
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        if (graph.removed(n)) continue;
        for (const auto& input : graph.node(n).inputs) {
            for (const int slot : input.slots) lastUse[static_cast<std::size_t>(slot)] = static_cast<int>(n);
        }
    }
    graph.variableSlots.clear();
    for (std::size_t s = 0; s < slots; ++s) {
        const bool output = graph.isOutput(static_cast<int>(s));
        if (graph.constant[s] != 0) {
            if (lastUse[s] < 0 && !output) graph.values[s] = Tensor();
            continue;
        }
        const int freer = lastUse[s] >= 0 ? lastUse[s] : graph.producer(static_cast<int>(s));
        if (freer >= 0 && !output) graph.node(static_cast<std::size_t>(freer)).release.push_back(static_cast<int>(s));
        graph.variableSlots.push_back(static_cast<int>(s));
    }
}

} // namespace platform::coreml::runtime::passes
