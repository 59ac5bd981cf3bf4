#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include "Platform/CoreML/Runtime/Arithmetic.hpp"
#include "Platform/CoreML/Runtime/FusedElementwise.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml::runtime::passes {

namespace {

std::optional<Arithmetic> fusableOp(OpKind kind)
{
    switch (kind) {
    case OpKind::add: return Arithmetic::add;
    case OpKind::sub: return Arithmetic::sub;
    case OpKind::mul: return Arithmetic::mul;
    case OpKind::realDiv: return Arithmetic::div;
    case OpKind::maximum: return Arithmetic::maximum;
    case OpKind::minimum: return Arithmetic::minimum;
    default: return std::nullopt;
    }
}

// The operation's two operands, when it is float arithmetic of one element type whose operands
// and result have known shapes.
std::optional<std::pair<int, int>> operandsOf(const Graph& graph, const Node& node)
{
    if (!fusableOp(node.kind) || node.inputs.size() != 2 || node.outputs.size() != 1) return std::nullopt;
    const auto known = [&](int slot) {
        const Tensor& t = graph.checked[static_cast<std::size_t>(slot)];
        return !t.unknown() && t.kind() == StorageKind::f32;
    };
    int x = -1, y = -1;
    for (const auto& input : node.inputs) {
        if (input.isTuple || input.slots.size() != 1) return std::nullopt;
        if (input.name == "x") x = input.slots[0];
        else if (input.name == "y") y = input.slots[0];
        else return std::nullopt;
    }
    const DataType type = node.outputTypes[0].dataType;
    if (x < 0 || y < 0 || !known(x) || !known(y) || !known(node.outputs[0]) || storageKind(type) != StorageKind::f32) return std::nullopt;
    if (graph.checked[static_cast<std::size_t>(x)].dtype() != type || graph.checked[static_cast<std::size_t>(y)].dtype() != type)
        return std::nullopt;
    return std::make_pair(x, y);
}

// The tree of fusable operations that ends in node `root`: its leaves (the values it reads)
// and its steps, with the nodes it takes in.
class Tree {
public:
    Tree(const Graph& graph, std::size_t root)
        : graph_(graph),
          shape_(graph.checked[static_cast<std::size_t>(graph.node(root).outputs[0])].shape())
    {
        addStep(graph.node(root));
    }

    [[nodiscard]] const std::vector<std::size_t>& members() const noexcept { return members_; }

    // The fused operation that replaces the root.
    [[nodiscard]] Node fused(const Node& root) const
    {
        auto program = std::make_shared<ElementwiseProgram>();
        program->inputCount = static_cast<int>(leaves_.size());
        program->halfResult = root.outputTypes[0].dataType == DataType::fp16 && graph_.readByProductsOnly(root.outputs[0]);
        for (auto step : steps_) {
            if (step.x < 0) step.x = program->inputCount - step.x - 1;
            if (step.y < 0) step.y = program->inputCount - step.y - 1;
            program->steps.push_back(step);
        }
        Node node = root;
        node.kind = OpKind::fusedElementwise;
        node.program = std::move(program);
        node.inputs.clear();
        for (std::size_t k = 0; k < leaves_.size(); ++k) {
            std::string name = std::to_string(k); // "x" + to_string trips a false -Wrestrict of g++ 12
            name.insert(name.begin(), 'x');
            node.inputs.push_back({std::move(name), {leaves_[k]}, {leafNames_[k]}, false});
        }
        return node;
    }

private:
    // A step for `node`'s arithmetic after the steps of its absorbed operands; returns its
    // operand number (-(j + 1) for step j).
    int addStep(const Node& node)
    {
        const auto [x, y] = *operandsOf(graph_, node);
        auto variable = [&](const char* name) {
            for (const auto& input : node.inputs) {
                if (input.name == name) return input.variables.empty() ? std::string() : input.variables[0];
            }
            return std::string();
        };
        const int a = operand(x, variable("x"));
        const int b = operand(y, variable("y"));
        steps_.push_back({*fusableOp(node.kind), a, b, node.outputTypes[0].dataType == DataType::fp16});
        return -static_cast<int>(steps_.size());
    }

    // The operand for `slot`: the steps of the operation that made it when this tree alone reads
    // it and it has the result's shape, else a leaf.
    int operand(int slot, const std::string& variable)
    {
        const int from = graph_.producer(slot);
        if (from >= 0 && graph_.readers(slot).size() == 1 && !graph_.isOutput(slot) &&
            members_.size() + 2 < ElementwiseProgram::kMaxSteps && graph_.checked[static_cast<std::size_t>(slot)].shape() == shape_ &&
            operandsOf(graph_, graph_.node(static_cast<std::size_t>(from)))) {
            members_.push_back(static_cast<std::size_t>(from));
            return addStep(graph_.node(static_cast<std::size_t>(from)));
        }
        const auto it = std::find(leaves_.begin(), leaves_.end(), slot);
        if (it != leaves_.end()) return static_cast<int>(it - leaves_.begin());
        leaves_.push_back(slot);
        leafNames_.push_back(variable);
        return static_cast<int>(leaves_.size() - 1);
    }

    const Graph& graph_;
    const Shape& shape_;
    std::vector<int> leaves_;
    std::vector<std::string> leafNames_;
    // Step operands: leaf k, or -(j + 1) for step j.
    std::vector<ElementwiseProgram::Step> steps_;
    std::vector<std::size_t> members_;
};

} // namespace

// Replaces trees of elementwise arithmetic whose inner results have no other use with one fused
// operation each, from the last operation backwards (so that each tree is as large as it can be).
void fuseElementwise(Graph& graph)
{
    for (std::size_t root = graph.nodeCount(); root-- > 0;) {
        if (graph.removed(root) || !operandsOf(graph, graph.node(root))) continue;
        const Tree tree(graph, root);
        if (tree.members().empty()) continue;
        Node fused = tree.fused(graph.node(root));
        for (const std::size_t member : tree.members()) graph.remove(member);
        graph.replace(root, std::move(fused));
    }
}

} // namespace platform::coreml::runtime::passes
