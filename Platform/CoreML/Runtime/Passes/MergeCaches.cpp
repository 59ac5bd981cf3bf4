#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include "Platform/CoreML/Runtime/Arithmetic.hpp"
#include "Platform/CoreML/Runtime/FusedElementwise.hpp"

#include <utility>
#include <vector>

namespace platform::coreml::runtime::passes {

namespace {

// x * m1 + y * m2 over the program's inputs: the form of a key/value cache merge.
bool twoProductsSummed(const ElementwiseProgram& p)
{
    if (p.steps.size() != 3) return false;
    const int n = p.inputCount;
    const auto product = [n](const ElementwiseProgram::Step& step) { return step.op == Arithmetic::mul && step.x < n && step.y < n; };
    const auto& sum = p.steps[2];
    return product(p.steps[0]) && product(p.steps[1]) && sum.op == Arithmetic::add &&
           ((sum.x == n && sum.y == n + 1) || (sum.x == n + 1 && sum.y == n));
}

// The products that read `slot` (directly or through reshapes) and which of their operands does.
void productReads(const Graph& graph, int slot, std::vector<std::pair<std::size_t, int>>& reads)
{
    for (const int n : graph.readers(slot)) {
        const Node& reader = graph.node(static_cast<std::size_t>(n));
        if (reader.kind == OpKind::reshape) {
            productReads(graph, reader.outputs[0], reads);
            continue;
        }
        for (const auto& input : reader.inputs) {
            if (input.slots.size() == 1 && input.slots[0] == slot)
                reads.emplace_back(static_cast<std::size_t>(n), input.name == "x" ? 0 : 1);
        }
    }
}

} // namespace

// A fused x * m1 + y * m2 whose result only matrix products read (a decoder's key/value cache
// merge, cache * (1 - mask) + current * mask, read by the attention products) becomes a cache
// merge, and its products read its operands too: when the masks turn out to be 0s and 1s that
// are never both 1, the merge is not written out at all and the products read the cache in
// place and add this step's column (CacheMergeTerms).
void mergeCaches(Graph& graph)
{
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        const Node& merge = graph.node(n);
        if (graph.removed(n) || merge.kind != OpKind::fusedElementwise || !twoProductsSummed(*merge.program) ||
            !graph.readByProductsOnly(merge.outputs[0])) {
            continue;
        }
        graph.node(n).kind = OpKind::cacheMerge;
        std::vector<std::pair<std::size_t, int>> reads;
        productReads(graph, merge.outputs[0], reads);
        for (const auto& [product, operand] : reads) {
            Node::MergeOperand read{operand, graph.node(product).inputs.size(), merge.program};
            for (const auto& input : merge.inputs) graph.addInput(product, {"", input.slots, input.variables, false});
            graph.node(product).merges.push_back(std::move(read));
        }
    }
}

} // namespace platform::coreml::runtime::passes
