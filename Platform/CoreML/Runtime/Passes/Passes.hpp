#pragma once

#include "Platform/CoreML/Runtime/Graph.hpp"

#include <cstdint>

namespace platform::coreml::runtime {

// The load-time passes, in the order Executable::build runs them.
enum class Pass : std::uint8_t {
    // Operations that read only constants run once, at load.
    foldConstants,
    // A matrix product takes the multiplication by a power of two after it.
    absorbScales,
    // A matrix product takes the addition between it and a softmax (an attention mask); a
    // convolution the addition of a value made before it (a residual).
    absorbMasksAndResiduals,
    // A matrix product takes a softmax over its last axis; a convolution an exact gelu.
    absorbSoftmaxAndGelu,
    // Pointwise convolutions of one input with half-precision weights become one operation.
    groupProjections,
    // The graph runs once on shapes alone: faults of shapes are found at load.
    checkShapes,
    // Trees of elementwise arithmetic become one operation each.
    fuseElementwise,
    // Key/value cache merges read only by products become merges the products read as terms.
    mergeCaches,
    // Attention scores with an absorbed softmax, read only by the product that weights values
    // with them, become one operation with that product (blocks of queries, weights in cache).
    blockAttention,
    // Each computed value is freed after its last reader.
    planLifetimes,
    // The most bytes the computed values hold at once, by the planned lifetimes, fit the memory
    // budget of a prediction.
    checkMemory,
    // Which results a prediction may take from the previous one.
    planResultCaching,
};

// Whether a pass may be left out (the rewrites, to compare against the separate operations);
// the others are needed to run the graph.
[[nodiscard]] constexpr bool isOptional(Pass pass) noexcept
{
    return pass == Pass::absorbScales || pass == Pass::absorbMasksAndResiduals || pass == Pass::absorbSoftmaxAndGelu ||
           pass == Pass::groupProjections || pass == Pass::fuseElementwise || pass == Pass::mergeCaches || pass == Pass::blockAttention;
}

// Each pass, in the file named after it. They throw RuntimeError for faults of the program.
namespace passes {
void foldConstants(Graph& graph);
void absorbScales(Graph& graph);
void absorbMasksAndResiduals(Graph& graph);
void absorbSoftmaxAndGelu(Graph& graph);
void groupProjections(Graph& graph);
void checkShapes(Graph& graph);
void fuseElementwise(Graph& graph);
void mergeCaches(Graph& graph);
void blockAttention(Graph& graph);
void planLifetimes(Graph& graph);
void checkMemory(Graph& graph);
void planResultCaching(Graph& graph);
} // namespace passes

} // namespace platform::coreml::runtime
