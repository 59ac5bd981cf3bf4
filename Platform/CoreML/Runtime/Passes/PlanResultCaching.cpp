/*
 * Gives each value a 64-bit mask of the program inputs it is computed from, in one forward walk
 * that ORs operand masks into results, so makers must come before readers. Each node keeps its
 * mask in dependsOn, and the graph's CachePlan collects the distinct masks of costly operations.
 */
#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include "Platform/CoreML/Runtime/CachePlan.hpp"

#include <algorithm>

namespace platform::coreml::runtime::passes {

namespace {

bool isHeavy(OpKind kind)
{
    return kind == OpKind::conv || kind == OpKind::convTranspose || kind == OpKind::matmul || kind == OpKind::linear ||
           kind == OpKind::einsum || kind == OpKind::projectionGroup || kind == OpKind::blockedAttention;
}

} // namespace

// Which inputs each operation's results depend on (Node::dependsOn), for reusing results
// across predictions.
void planResultCaching(Graph& graph)
{
    CachePlan& plan = graph.caching;
    // At most 62 inputs pass, so the highest input bit is 61; otherwise every dependsOn stays
    // untouched.
    plan.enabled = graph.inputs.size() >= 2 && graph.inputs.size() < 63;
    if (!plan.enabled) return;
    std::vector<std::uint64_t> slotInputs(graph.values.size(), 0);
    for (std::size_t k = 0; k < graph.inputSlots.size(); ++k)
        slotInputs[static_cast<std::size_t>(graph.inputSlots[k])] = std::uint64_t{1} << k;
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        if (graph.removed(n)) continue;
        Node& node = graph.node(n);
        // A cache merge's terms may be views of a caller's arrays: never kept for a later prediction.
        const bool stateful = node.kind == OpKind::readState || node.kind == OpKind::writeState;
        // kVolatile spreads like an input bit: whatever reads a state's value, even indirectly, is
        // volatile too.
        std::uint64_t depends = stateful || node.outputs.empty() || node.kind == OpKind::cacheMerge ? kVolatile : 0;
        for (const auto& input : node.inputs) {
            // Constants add 0; operands from inputs 0 and 2 give 1 | 4 = 5.
            for (const int slot : input.slots) depends |= slotInputs[static_cast<std::size_t>(slot)];
        }
        for (const int slot : node.outputs) slotInputs[static_cast<std::size_t>(slot)] = depends;
        node.dependsOn = depends;
        // Two convolutions that depend on input 0 alone leave one entry, 1.
        if (isHeavy(node.kind) && depends != 0 && (depends & kVolatile) == 0 &&
            std::find(plan.heavyInputs.begin(), plan.heavyInputs.end(), depends) == plan.heavyInputs.end()) {
            plan.heavyInputs.push_back(depends);
        }
    }
}

} // namespace platform::coreml::runtime::passes
