/*
 * One constexpr table translates both ways between operation kinds and their text names. Going
 * from kind to name is a direct index, which works because a compile-time check proves that the
 * table follows the enum's order. Going from name to kind is a linear search that stops before the
 * kinds created at load, so a model cannot ask for those by name.
 */
#include "Platform/CoreML/Runtime/OpKind.hpp"

#include <array>
#include <utility>

namespace platform::coreml::runtime {

namespace {

// A new kind needs an entry here at the position of its enum value. The text before the
// fusedElementwise entry is the exact spelling opKindNamed accepts; the last four entries hold
// descriptions instead, which serve only as output of opName. Too many entries do not compile, and
// missing ones are filled with kind 0, which the order check catches.
constexpr std::array<std::pair<OpKind, std::string_view>, kOpKindCount> kNames = {{
    {OpKind::relu, "relu"},
    {OpKind::relu6, "relu6"},
    {OpKind::sigmoid, "sigmoid"},
    {OpKind::silu, "silu"},
    {OpKind::softsign, "softsign"},
    {OpKind::softplus, "softplus"},
    {OpKind::leakyRelu, "leaky_relu"},
    {OpKind::elu, "elu"},
    {OpKind::sigmoidHard, "sigmoid_hard"},
    {OpKind::linearActivation, "linear_activation"},
    {OpKind::scaledTanh, "scaled_tanh"},
    {OpKind::gelu, "gelu"},
    {OpKind::prelu, "prelu"},
    {OpKind::softmax, "softmax"},
    {OpKind::add, "add"},
    {OpKind::sub, "sub"},
    {OpKind::mul, "mul"},
    {OpKind::realDiv, "real_div"},
    {OpKind::pow, "pow"},
    {OpKind::maximum, "maximum"},
    {OpKind::minimum, "minimum"},
    {OpKind::floorDiv, "floor_div"},
    {OpKind::mod, "mod"},
    {OpKind::equal, "equal"},
    {OpKind::notEqual, "not_equal"},
    {OpKind::less, "less"},
    {OpKind::lessEqual, "less_equal"},
    {OpKind::greater, "greater"},
    {OpKind::greaterEqual, "greater_equal"},
    {OpKind::logicalAnd, "logical_and"},
    {OpKind::logicalOr, "logical_or"},
    {OpKind::logicalXor, "logical_xor"},
    {OpKind::logicalNot, "logical_not"},
    {OpKind::abs, "abs"},
    {OpKind::exp, "exp"},
    {OpKind::exp2, "exp2"},
    {OpKind::sqrt, "sqrt"},
    {OpKind::sin, "sin"},
    {OpKind::cos, "cos"},
    {OpKind::tan, "tan"},
    {OpKind::asin, "asin"},
    {OpKind::acos, "acos"},
    {OpKind::atan, "atan"},
    {OpKind::sinh, "sinh"},
    {OpKind::cosh, "cosh"},
    {OpKind::atanh, "atanh"},
    {OpKind::tanh, "tanh"},
    {OpKind::erf, "erf"},
    {OpKind::floor, "floor"},
    {OpKind::ceil, "ceil"},
    {OpKind::round, "round"},
    {OpKind::sign, "sign"},
    {OpKind::square, "square"},
    {OpKind::log, "log"},
    {OpKind::rsqrt, "rsqrt"},
    {OpKind::inverse, "inverse"},
    {OpKind::clip, "clip"},
    {OpKind::threshold, "threshold"},
    {OpKind::cast, "cast"},
    {OpKind::select, "select"},
    {OpKind::reduceSum, "reduce_sum"},
    {OpKind::reduceMean, "reduce_mean"},
    {OpKind::reduceMax, "reduce_max"},
    {OpKind::reduceMin, "reduce_min"},
    {OpKind::reduceProd, "reduce_prod"},
    {OpKind::reduceL1Norm, "reduce_l1_norm"},
    {OpKind::reduceL2Norm, "reduce_l2_norm"},
    {OpKind::reduceLogSum, "reduce_log_sum"},
    {OpKind::reduceLogSumExp, "reduce_log_sum_exp"},
    {OpKind::reduceSumSquare, "reduce_sum_square"},
    {OpKind::reduceArgmax, "reduce_argmax"},
    {OpKind::reduceArgmin, "reduce_argmin"},
    {OpKind::linear, "linear"},
    {OpKind::matmul, "matmul"},
    {OpKind::einsum, "einsum"},
    {OpKind::scaledDotProductAttention, "scaled_dot_product_attention"},
    {OpKind::conv, "conv"},
    {OpKind::convTranspose, "conv_transpose"},
    {OpKind::layerNorm, "layer_norm"},
    {OpKind::batchNorm, "batch_norm"},
    {OpKind::instanceNorm, "instance_norm"},
    {OpKind::reshape, "reshape"},
    {OpKind::identity, "identity"},
    {OpKind::transpose, "transpose"},
    {OpKind::expandDims, "expand_dims"},
    {OpKind::squeeze, "squeeze"},
    {OpKind::flatten2d, "flatten2d"},
    {OpKind::concat, "concat"},
    {OpKind::split, "split"},
    {OpKind::stack, "stack"},
    {OpKind::tile, "tile"},
    {OpKind::reverse, "reverse"},
    {OpKind::pad, "pad"},
    {OpKind::shape, "shape"},
    {OpKind::fill, "fill"},
    {OpKind::range1d, "range_1d"},
    {OpKind::sliceByIndex, "slice_by_index"},
    {OpKind::sliceBySize, "slice_by_size"},
    {OpKind::sliceUpdate, "slice_update"},
    {OpKind::gather, "gather"},
    {OpKind::gatherAlongAxis, "gather_along_axis"},
    {OpKind::bandPart, "band_part"},
    {OpKind::topk, "topk"},
    {OpKind::cumsum, "cumsum"},
    {OpKind::scatter, "scatter"},
    {OpKind::scatterAlongAxis, "scatter_along_axis"},
    {OpKind::scatterNd, "scatter_nd"},
    {OpKind::gatherNd, "gather_nd"},
    {OpKind::oneHot, "one_hot"},
    {OpKind::argsort, "argsort"},
    {OpKind::constexprAffineDequantize, "constexpr_affine_dequantize"},
    {OpKind::constexprLutToDense, "constexpr_lut_to_dense"},
    {OpKind::constexprBlockwiseShiftScale, "constexpr_blockwise_shift_scale"},
    {OpKind::constexprSparseToDense, "constexpr_sparse_to_dense"},
    {OpKind::constexprCast, "constexpr_cast"},
    {OpKind::dequantize, "dequantize"},
    {OpKind::quantize, "quantize"},
    {OpKind::readState, "read_state"},
    {OpKind::writeState, "write_state"},
    {OpKind::fusedElementwise, "fused elementwise arithmetic"},
    {OpKind::projectionGroup, "grouped pointwise convolutions"},
    {OpKind::cacheMerge, "key/value cache merge"},
    {OpKind::blockedAttention, "attention in blocks of queries"},
}};

// Entry k names kind k, so that a kind's name is one index away.
constexpr bool inKindOrder()
{
    // Swapping add and sub, for example, would put sub, kind 15, at index 14, and the comparison
    // would fail there. Filled-in entries at the end fail in the same way, as their kind is 0
    // while k is not.
    for (std::size_t k = 0; k < kNames.size(); ++k) {
        if (static_cast<std::size_t>(kNames[k].first) != k) return false;
    }
    return true;
}
// Without this check a misplaced entry would still compile, and opName would quietly return
// another operation's name.
static_assert(inKindOrder(), "kNames must list every OpKind in declaration order");

} // namespace

// The match is exact and case-sensitive, and an unknown name gives an empty optional rather than
// an exception, leaving the caller to report it.
std::optional<OpKind> opKindNamed(std::string_view name) noexcept
{
    for (const auto& [kind, text] : kNames) {
        // The stop depends on position: kinds that models may name must be declared before
        // fusedElementwise, and kinds made at load from it onwards. A model operation added after
        // it would compile and have a name, yet this search would not find it.
        if (kind == OpKind::fusedElementwise) break; // the rest are made at load
        if (text == name) return kind;
    }
    return std::nullopt;
}

// There is no bounds check, so kind must be a declared enumerator. Kinds made at load work here
// too and give their description. The view points at a string literal, so it stays valid for the
// whole run of the program.
std::string_view opName(OpKind kind) noexcept { return kNames[static_cast<std::size_t>(kind)].second; }

} // namespace platform::coreml::runtime
