#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"

#include <map>
#include <string>
#include <utility>

namespace platform::coreml::runtime::passes {

namespace {

// Shape-only stand-in for states during the check.
class ShapeOnlyStates : public StateStore {
public:
    explicit ShapeOnlyStates(std::map<std::string, Tensor> states) : states_(std::move(states)) {}
    [[nodiscard]] Tensor read(const std::string& name) const override
    {
        const auto it = states_.find(name);
        if (it == states_.end()) throw OpError("'" + name + "' is not a state");
        return it->second;
    }
    void write(const std::string& name, const Tensor&) override
    {
        if (states_.find(name) == states_.end()) throw OpError("'" + name + "' is not a state");
    }

private:
    std::map<std::string, Tensor> states_;
};

void markUnknown(std::vector<Tensor>& slots, const Node& node)
{
    for (const int slot : node.outputs) {
        slots[static_cast<std::size_t>(slot)] = Tensor();
        slots[static_cast<std::size_t>(slot)].setUnknown();
    }
}

} // namespace

// Runs the graph once on shapes alone, with the inputs' default shapes: a result that does not
// fit its declaration, or operands that do not fit each other, fail the load. Small integer
// values (shapes, indices) are computed, so that the shape arithmetic of a program can be
// followed; values that depend on data that is not known are left unknown. Nothing is freed,
// so every value's shape stays for the passes after it.
void checkShapes(Graph& graph)
{
    std::vector<Tensor> slots = graph.values;
    for (std::size_t k = 0; k < graph.inputs.size(); ++k) {
        const auto& port = graph.inputs[k];
        const Shape shape = graph.loadShape(port.type, port.name);
        // Small integer inputs (token ids, lengths) get zeros so index arithmetic can be followed.
        slots[static_cast<std::size_t>(graph.inputSlots[k])] =
            storageKind(port.type.dataType) == StorageKind::i32 && elementCount(shape) <= 4096
                ? Tensor::zeros(port.type.dataType, shape)
                : Tensor::shapeOnly(port.type.dataType, shape);
    }
    std::map<std::string, Tensor> stateShapes;
    for (const auto& port : graph.states) {
        Shape shape;
        for (const auto& d : port.type.dims) shape.push_back(d ? *d : 1);
        stateShapes.emplace(port.name, Tensor::shapeOnly(port.type.dataType, shape));
    }
    ShapeOnlyStates states(std::move(stateShapes));
    for (std::size_t n = 0; n < graph.nodeCount(); ++n) {
        if (graph.removed(n)) continue;
        const Node& node = graph.node(n);
        bool unknown = false;
        for (const auto& input : node.inputs) {
            for (const int slot : input.slots) unknown = unknown || slots[static_cast<std::size_t>(slot)].unknown();
        }
        if (unknown) {
            markUnknown(slots, node);
            continue;
        }
        const auto check = [&](OpContext::Phase phase) {
            try {
                runNode(node, slots, phase, &states);
                return true;
            } catch (const OpError& e) {
                throw RuntimeError::invalidModel(graph.programFile, node.line, "operation '" + node.type + "': " + e.what());
            } catch (const MissingData&) {
                return false;
            }
        };
        // Integer results too large to compute at load still have shapes, and the memory check
        // after this pass counts them (an int32 fill of gigabytes would otherwise pass it).
        if (!check(OpContext::Phase::check) && !check(OpContext::Phase::shapes)) markUnknown(slots, node);
    }
    for (std::size_t k = 0; k < graph.outputs.size(); ++k) {
        const Tensor& t = slots[static_cast<std::size_t>(graph.outputSlots[k])];
        if (!t.unknown() && t.rank() == graph.outputs[k].type.dims.size()) graph.outputs[k].resolvedShape = t.shape();
    }
    graph.checked = std::move(slots);
}

} // namespace platform::coreml::runtime::passes
