#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::coreml::runtime {

// Every operation the runtime runs: the program's operations, resolved once from their names
// when the program is loaded, and the operations the load-time passes make of several.
enum class OpKind : std::uint8_t {
    // Activations.
    relu,
    relu6,
    sigmoid,
    silu,
    softsign,
    softplus,
    leakyRelu,
    elu,
    sigmoidHard,
    linearActivation,
    scaledTanh,
    gelu,
    prelu,
    softmax,
    // Elementwise arithmetic, comparisons, logic and functions.
    add,
    sub,
    mul,
    realDiv,
    pow,
    maximum,
    minimum,
    floorDiv,
    mod,
    equal,
    notEqual,
    less,
    lessEqual,
    greater,
    greaterEqual,
    logicalAnd,
    logicalOr,
    logicalXor,
    logicalNot,
    abs,
    exp,
    exp2,
    sqrt,
    sin,
    cos,
    tan,
    asin,
    acos,
    atan,
    sinh,
    cosh,
    atanh,
    tanh,
    erf,
    floor,
    ceil,
    round,
    sign,
    square,
    log,
    rsqrt,
    inverse,
    clip,
    threshold,
    cast,
    select,
    // Reductions.
    reduceSum,
    reduceMean,
    reduceMax,
    reduceMin,
    reduceProd,
    reduceL1Norm,
    reduceL2Norm,
    reduceLogSum,
    reduceLogSumExp,
    reduceSumSquare,
    reduceArgmax,
    reduceArgmin,
    // Products and convolutions.
    linear,
    matmul,
    einsum,
    scaledDotProductAttention,
    conv,
    convTranspose,
    // Normalisation.
    layerNorm,
    batchNorm,
    instanceNorm,
    // Shapes.
    reshape,
    identity,
    transpose,
    expandDims,
    squeeze,
    flatten2d,
    concat,
    split,
    stack,
    tile,
    reverse,
    pad,
    shape,
    fill,
    range1d,
    // Indexing.
    sliceByIndex,
    sliceBySize,
    sliceUpdate,
    gather,
    gatherAlongAxis,
    bandPart,
    topk,
    cumsum,
    scatter,
    scatterAlongAxis,
    scatterNd,
    gatherNd,
    oneHot,
    argsort,
    // Compressed constants and quantisation.
    constexprAffineDequantize,
    constexprLutToDense,
    constexprBlockwiseShiftScale,
    constexprSparseToDense,
    constexprCast,
    dequantize,
    quantize,
    // States.
    readState,
    writeState,
    // Made by load-time passes, never named in a program: a tree of elementwise arithmetic run
    // as one operation; pointwise convolutions of one input run as one; a key/value cache merge
    // whose products read its terms; attention scores with their softmax and the values they
    // weight, in blocks of queries, without writing the weights.
    fusedElementwise,
    projectionGroup,
    cacheMerge,
    blockedAttention,
};

inline constexpr std::size_t kOpKindCount = static_cast<std::size_t>(OpKind::blockedAttention) + 1;

// The kind a program names `name` with; absent for names the runtime does not run.
[[nodiscard]] std::optional<OpKind> opKindNamed(std::string_view name) noexcept;
// The program's name of a kind ("real_div"); a description for kinds made at load.
[[nodiscard]] std::string_view opName(OpKind kind) noexcept;

} // namespace platform::coreml::runtime
