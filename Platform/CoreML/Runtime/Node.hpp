#pragma once

#include "Platform/CoreML/Runtime/Epilogue.hpp"
#include "Platform/CoreML/Runtime/OpKind.hpp"
#include "Platform/CoreML/Runtime/Program.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::coreml::runtime {

struct ElementwiseProgram;

// One operation of the compiled graph, reading and writing numbered value slots.
struct Node {
    OpKind kind = OpKind::identity;
    // The operation's name in the program text, for messages (for a fused operation, the name of
    // the one whose result it gives).
    std::string type;
    int line = 0;
    // Major iOS version of the function's opset (15 to 18, 26).
    int iosVersion = 18;
    struct Input {
        // Empty for an input only the node's epilogue reads (by its place).
        std::string name;
        std::vector<int> slots;
        std::vector<std::string> variables; // variable names ("" for literals)
        bool isTuple = false;
    };
    std::vector<Input> inputs;
    std::vector<int> outputs;
    std::vector<ValueType> outputTypes;
    std::vector<std::string> outputNames;
    // Per result: what follows the operation's own arithmetic (the rounding of an fp16 result,
    // operations taken in at load).
    std::vector<Epilogue> epilogues;
    // Slots whose last reader is this node; freed after it runs.
    std::vector<int> release;
    // The program inputs its results depend on (bit k for input k), or kVolatile: set when the
    // executable reuses results across predictions (see CachePlan).
    std::uint64_t dependsOn = 0;
    // Set on operations fused from several elementwise ones.
    std::shared_ptr<const ElementwiseProgram> program;
    // Set on operations grouped from several of one kind reading the same input; run one by
    // one where the group's kernel has no faster way.
    std::shared_ptr<const std::vector<Node>> parts;
    // Set on a matrix product whose operand is the result of a cache merge (directly or through
    // reshapes; see the mergeCaches pass): the merge's operands are the product's inputs from
    // `firstInput` on, in the order of the merge's `program`. When the merge is left as terms
    // the operand holds only its shape, and the product reads the terms.
    struct MergeOperand {
        // The product's x (0) or y (1).
        int operand = 0;
        std::size_t firstInput = 0;
        std::shared_ptr<const ElementwiseProgram> program;
    };
    std::vector<MergeOperand> merges;
};

} // namespace platform::coreml::runtime
