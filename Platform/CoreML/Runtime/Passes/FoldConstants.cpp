#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/RuntimeContext.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

namespace platform::coreml::runtime::passes {

namespace {

bool readsOnlyConstants(const Graph& graph, const Node& node)
{
    if (node.kind == OpKind::readState || node.kind == OpKind::writeState || node.outputs.empty()) return false;
    for (const auto& input : node.inputs) {
        for (const int slot : input.slots) {
            if (graph.constant[static_cast<std::size_t>(slot)] == 0) return false;
        }
    }
    return true;
}

// Runs node n into its result slots; false when its result is too large to keep as a constant.
bool fold(Graph& graph, std::size_t n)
{
    const Node& node = graph.node(n);
    try {
        OpContext context(node, graph.values, OpContext::Phase::fold, nullptr);
        opTable()[node.kind](context);
    } catch (const DeferToPrediction&) {
        return false;
    } catch (const OpError& e) {
        throw RuntimeError::invalidModel(graph.programFile, node.line, "operation '" + node.type + "': " + e.what());
    } catch (const MissingData&) {
        throw RuntimeError::invalidModel(graph.programFile, node.line, "operation '" + node.type + "' reads a value that is not known");
    }
    for (std::size_t k = 0; k < node.outputs.size(); ++k) {
        Tensor& t = graph.values[static_cast<std::size_t>(node.outputs[k])];
        // A copy: the result may be a view of another constant.
        if (node.outputTypes[k].dataType == DataType::fp16 && t.kind() == StorageKind::f32 && t.halfBits() == nullptr) {
            t = t.clone();
            vectormath::roundToHalf(t.f(), t.numel());
        }
    }
    return true;
}

} // namespace

// In program order, so that a folded result counts as a constant for the operations after it.
// Each result is at most kMaxLoadTimeElements, but a program may have any number of them: all
// are held until the lifetimes are planned, so together they must fit the memory budget.
void foldConstants(Graph& graph)
{
    const std::size_t budget = RuntimeContext::instance().memoryBudget();
    std::size_t held = 0;
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        if (!readsOnlyConstants(graph, graph.node(n)) || !fold(graph, n)) continue;
        const Node& node = graph.node(n);
        for (const int slot : node.outputs) {
            graph.constant[static_cast<std::size_t>(slot)] = 1;
            held += graph.values[static_cast<std::size_t>(slot)].elementBytes().size();
        }
        if (held > budget) {
            throw RuntimeError::invalidModel(graph.programFile, node.line,
                                             "operation '" + node.type + "' makes the values computed at load " + std::to_string(held) +
                                                 " bytes, more than the memory budget of " + std::to_string(budget) + " bytes");
        }
        graph.remove(n);
    }
}

} // namespace platform::coreml::runtime::passes
