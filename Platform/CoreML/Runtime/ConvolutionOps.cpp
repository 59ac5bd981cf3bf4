/*
 * Computes convolutions, transposed convolutions and grouped projections on float tensors laid out
 * as batch, channels, then one or two spatial dimensions. A kernel checks its inputs, works out
 * padding and result sizes, declares the result with c.out, and computes values after that, unless
 * just the shape was asked for. windowOf, paddings and planeOf feed both convolution kernels, so
 * one and two spatial dimensions share the same loops. The forward kernel gathers input patches
 * into a matrix and multiplies it by the weight; the transposed one multiplies first and scatters
 * the products. registerConvolutionOps makes the kernels reachable through the op table.
 */
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

// Elements added on the two sides of one spatial dimension. The transposed kernel uses the same
// pair for what it crops from its full result.
struct Padding {
    std::int64_t before = 0;
    std::int64_t after = 0;
};

// Padding of each spatial dimension for the pad type; `same[i]` is the total padding of
// dimension i that the "same" types split (the odd element after for "same", before for
// "same_lower").
std::vector<Padding> paddings(const OpContext& c, const std::vector<std::int64_t>& same)
{
    // A node without pad_type is treated as "valid", which leaves the zero-initialised pads as
    // they are.
    const std::string type = c.stringParam("pad_type", std::string("valid"));
    const std::size_t d = same.size();
    std::vector<Padding> pads(d);
    if (type == "valid") return pads;
    if (type == "custom") {
        // The list holds a before and after pair for each dimension in turn: {1, 2, 3, 4} pads the
        // height by 1 and 2 and the width by 3 and 4. Its length is checked before the loop
        // indexes it.
        const auto pad = c.intsParam("pad", std::vector<std::int64_t>(2 * d, 0));
        c.require(pad.size() == 2 * d, "pad must have two entries per spatial dimension");
        for (std::size_t i = 0; i < d; ++i) {
            c.require(pad[2 * i] >= 0 && pad[2 * i + 1] >= 0, "negative padding");
            pads[i] = {pad[2 * i], pad[2 * i + 1]};
        }
        return pads;
    }
    if (type == "same" || type == "same_lower") {
        for (std::size_t i = 0; i < d; ++i) {
            // A total of 3 gives small = 1, so "same" pads 1 before and 2 after, and "same_lower"
            // 2 before and 1 after.
            const std::int64_t small = same[i] / 2;
            pads[i] = type == "same" ? Padding{small, same[i] - small} : Padding{same[i] - small, small};
        }
        return pads;
    }
    // Control must not come back from fail, because there is no value left to return here.
    c.fail("unknown pad_type '" + type + "'");
}

// What a convolution and a transposed one both read and check: the spatial sizes of input
// and kernel, the strides and the dilations.
struct Window {
    // The kernels unpack these fields by position as spatial, kernel, strides, dilations, so
    // reordering them would silently swap values of equal type.
    Shape spatial;
    Shape kernel;
    std::vector<std::int64_t> strides;
    std::vector<std::int64_t> dilations;
};

// Callers must have checked that x has rank 3 or 4 and that w has the same rank. The first two
// dimensions of both are channel or batch sizes and are skipped; what follows is spatial.
Window windowOf(const OpContext& c, const Tensor& x, const Tensor& w)
{
    const std::size_t d = x.rank() - 2;
    Window window{Shape(x.shape().begin() + 2, x.shape().end()), Shape(w.shape().begin() + 2, w.shape().end()),
                  c.intsParam("strides", std::vector<std::int64_t>(d, 1)), c.intsParam("dilations", std::vector<std::int64_t>(d, 1))};
    // The loop below indexes both lists up to d, so their lengths are settled first.
    c.require(window.strides.size() == d && window.dilations.size() == d, "strides and dilations need one entry per spatial dimension");
    for (std::size_t i = 0; i < d; ++i) {
        // convKernel divides by the stride, so zero must be refused here. The upper limit bounds
        // how far strides and dilations can blow up the 64-bit size products.
        c.require(window.strides[i] >= 1 && window.dilations[i] >= 1 && window.strides[i] <= 65536 && window.dilations[i] <= 65536,
                  "strides and dilations must be positive and at most 65536");
    }
    return window;
}

// One or two spatial dimensions seen as two: a single one is the width. Input, kernel,
// stride, dilation, padding before, and result sizes.
struct Plane {
    // planeOf fills this by position and the kernels unpack it by position. All members have one
    // type, so a changed order would compile and give wrong results.
    std::int64_t H, W, KH, KW, SH, SW, DH, DW, PH, PW, OH, OW;
};

// With one spatial dimension d - 1 is 0, so the width entries read the sole dimension while height
// sizes, stride and dilation become 1. The padding after is not carried, since outSpatial already
// accounts for it.
Plane planeOf(const Window& window, const std::vector<Padding>& pads, const Shape& outSpatial)
{
    const std::size_t d = window.spatial.size();
    const bool two = d == 2;
    const auto height = [two](std::int64_t value) { return two ? value : 1; };
    // The height padding does not go through the lambda: its neutral value is 0, whereas sizes,
    // strides and dilations need 1.
    return {height(window.spatial[0]), window.spatial[d - 1], height(window.kernel[0]),    window.kernel[d - 1],
            height(window.strides[0]), window.strides[d - 1], height(window.dilations[0]), window.dilations[d - 1],
            two ? pads[0].before : 0,  pads[d - 1].before,    height(outSpatial[0]),       outSpatial[d - 1]};
}

// A layer's query, key and value projections of one position: one loop over the rows of all
// their half-precision weights instead of three, each thread reading the same rows of each.
// Other inputs (many positions, float weights) run the convolutions one by one. Inputs "x",
// "weight<k>" and "bias<k>" (see the groupProjections pass); one result per convolution.
void projectionGroupKernel(OpContext& c)
{
    const auto& parts = *c.node().parts;
    const Tensor& x = c.in("x");
    const std::size_t count = parts.size();
    std::vector<const Tensor*> weights, biases;
    // The shared loop needs a single float vector as input, hence batch 1 and a 1 by 1 plane.
    // Shape-only runs also leave it, so the individual parts settle their shapes.
    bool single = !c.shapeOnly() && x.kind() == StorageKind::f32 && x.rank() == 4 && x.dim(0) == 1 && x.dim(2) == 1 && x.dim(3) == 1;
    // The loop ends at the first weight or bias that does not fit. The vectors may then be partly
    // filled, which is harmless because the fallback does not read them.
    for (std::size_t k = 0; k < count && single; ++k) {
        const std::string suffix = std::to_string(k);
        const Tensor& w = c.in("weight" + suffix);
        single = w.halfBits() != nullptr && w.rank() == 4 && w.dim(1) == x.dim(1) && w.dim(2) == 1 && w.dim(3) == 1;
        weights.push_back(&w);
        // A null entry marks a convolution without a bias and keeps the indices of biases and
        // weights aligned.
        biases.push_back(c.has("bias" + suffix) ? &c.in("bias" + suffix) : nullptr);
        single = single && (biases.back() == nullptr || biases.back()->numel() == w.dim(0));
    }
    if (!single) {
        for (const Node& part : parts) c.runPart(part);
        return;
    }
    const std::int64_t cols = x.dim(1);
    std::vector<float*> outs;
    std::vector<const float*> bias;
    std::vector<BoundEpilogue> finishes;
    // Running row totals that place the weights end to end in one row range. Three weights of 4
    // rows give {0, 4, 8, 12}, so weight k owns rows first[k] up to first[k + 1].
    std::vector<std::int64_t> first = {0};
    // Results and epilogues are all fetched before the parallel loop, so the threads share
    // finished tables and just read them.
    for (std::size_t k = 0; k < count; ++k) {
        outs.push_back(c.out(k, {1, weights[k]->dim(0), 1, 1}).f());
        finishes.push_back(c.epilogue(k));
        bias.push_back(biases[k] != nullptr ? biases[k]->f() : nullptr);
        first.push_back(first.back() + weights[k]->dim(0));
    }
    const std::int64_t rows = first.back();
    const float* xv = x.f();
    parallelFor(rows, halfMatVecGrain(rows, cols), [&](std::int64_t begin, std::int64_t end) {
        for (std::size_t k = 0; k < count; ++k) {
            // Cuts the thread's range to the part inside weight k and makes it relative to that
            // weight. With first = {0, 4, 8, 12} and the range 3 to 9, weight 0 gets rows 3 to 4,
            // weight 1 rows 0 to 4 and weight 2 rows 0 to 1.
            const std::int64_t from = std::max(begin, first[k]) - first[k];
            const std::int64_t to = std::min(end, first[k + 1]) - first[k];
            // A weight outside the range gives from >= to: the range 8 to 12 yields from = 8 and
            // to = 4 for weight 0.
            if (from >= to) continue;
            vectormath::halfMatVec(weights[k]->halfBits(), cols, from, to, xv, 1, outs[k], 1, 1);
            // The bias has to be in before the epilogue, which works on the finished sum. The
            // epilogue also gets the offset of the piece within result k.
            if (bias[k] != nullptr) addBias(outs[k], bias[k], from, to);
            finishes[k].apply(outs[k] + from, from, to - from);
        }
    });
}

// A convolution, its result finished by the node's epilogue (with the bias, in one pass).
void convKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& w = c.in("weight");
    c.require(x.kind() == StorageKind::f32, "conv needs a floating-point input");
    if (x.rank() != 3 && x.rank() != 4) c.fail("conv supports one or two spatial dimensions, input is " + shapeText(x.shape()));
    c.require(w.rank() == x.rank(), "conv weight rank differs from the input rank");
    const std::size_t d = x.rank() - 2;
    const std::int64_t N = x.dim(0);
    const std::int64_t Cin = x.dim(1);
    const std::int64_t Cout = w.dim(0);
    const std::int64_t groups = c.intParam("groups", 1);
    // groups >= 1 is tested first so that the remainders never divide by zero.
    c.require(groups >= 1 && Cin % groups == 0 && Cout % groups == 0, "conv groups do not divide the channels");
    // An output channel sees just the inputs of its own group: 8 input channels in 2 groups need a
    // weight whose second dimension is 4.
    if (w.dim(1) != Cin / groups) {
        c.fail("conv weight " + shapeText(w.shape()) + " does not fit " + std::to_string(Cin) + " input channels in " +
               std::to_string(groups) + " groups");
    }
    const Window window = windowOf(c, x, w);
    const auto& [spatial, kernel, strides, dilations] = window;
    std::vector<std::int64_t> same(d);
    for (std::size_t i = 0; i < d; ++i) {
        // "Same" padding aims at the input size divided by the stride, rounded up. Size 7 with
        // stride 2 gives 4; a kernel of 3 then needs (4 - 1) * 2 + 3 - 7 = 2 elements of padding.
        const std::int64_t out = (spatial[i] + strides[i] - 1) / strides[i];
        // The total is negative when the stride skips past the kernel, as for size 8, stride 2 and
        // kernel 1 (6 + 1 - 8 = -1), so it is held at 0.
        same[i] = std::max<std::int64_t>(0, (out - 1) * strides[i] + (kernel[i] - 1) * dilations[i] + 1 - spatial[i]);
    }
    const auto pads = paddings(c, same);
    Shape shape = {N, Cout};
    for (std::size_t i = 0; i < d; ++i) {
        const std::int64_t span = (kernel[i] - 1) * dilations[i] + 1;
        const std::int64_t padded = spatial[i] + pads[i].before + pads[i].after;
        // Checked before the division, which rounds toward zero: 2 padded elements under a span of
        // 3 with stride 2 would otherwise give -1 / 2 + 1 = 1 instead of an error.
        c.require(padded >= span, "conv kernel is larger than the padded input");
        shape.push_back((padded - span) / strides[i] + 1);
    }
    if (c.has("bias")) c.require(c.in("bias").numel() == Cout, "conv bias must have one value per output channel");
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    const BoundEpilogue finish = c.epilogue(0);

    const auto [H, W, KH, KW, SH, SW, DH, DW, PH, PW, OH, OW] = planeOf(window, pads, Shape(shape.begin() + 2, shape.end()));
    const std::int64_t cinG = Cin / groups;
    const std::int64_t coutG = Cout / groups;
    // The number of weights behind one output channel. It is the row length of the weight matrix
    // and the row count of the patch matrix, so the two must be laid out alike.
    const std::int64_t patch = cinG * KH * KW;
    const std::int64_t outPlane = OH * OW;

    std::vector<float> sw, sb;
    const float* xp = x.f();
    float* op = out.f();
    // For such a kernel the input plane already is the patch matrix and needs no gathering.
    // Comparing the result size with the input size also rules out padding after, which PH and PW
    // do not show.
    const bool pointwise = KH == 1 && KW == 1 && SH == 1 && SW == 1 && PH == 0 && PW == 0 && OH == H && OW == W;
    if (pointwise && groups == 1 && w.halfBits() != nullptr && outPlane <= kHalfMatVecLimit) {
        // A decoder step: matrix-vector products straight from the half-precision weight,
        // finished in the same pieces.
        Scratch vectors(outPlane == 1 ? 0 : static_cast<std::size_t>(outPlane * Cin));
        for (std::int64_t n = 0; n < N; ++n) {
            const float* xn = xp + n * Cin * outPlane;
            // The input is stored channel by channel, but the products want the channels of one
            // position side by side, so it is transposed. With a single position both layouts are
            // the same and the input is used directly.
            if (outPlane > 1) {
                for (std::int64_t ci = 0; ci < Cin; ++ci) {
                    for (std::int64_t t = 0; t < outPlane; ++t) vectors.data()[t * Cin + ci] = xn[ci * outPlane + t];
                }
            }
            float* on = op + n * Cout * outPlane;
            // Bias and epilogue are handed over together with the batch's offset in the whole
            // result, which is why this path can return without the pass at the end of the
            // function.
            halfMatVec(w, Cout, Cin, outPlane == 1 ? xn : vectors.data(), outPlane, on, outPlane, 1,
                       c.has("bias") ? floatsOf(c.in("bias"), sb) : nullptr, &finish, n * Cout * outPlane);
        }
        return;
    }
    std::unique_ptr<Scratch> widened;
    // wp may point into widened or sw, so both have to live until the last gemm call.
    const float* wp = w.halfBits() != nullptr ? gemmFloats(w, widened) : floatsOf(w, sw);
    // One buffer serves all batches and groups. Gathering rewrites it in full each time, including
    // the zeros for padding.
    Scratch columns(pointwise ? 0 : static_cast<std::size_t>(patch * outPlane));
    for (std::int64_t n = 0; n < N; ++n) {
        for (std::int64_t g = 0; g < groups; ++g) {
            const float* xg = xp + (n * Cin + g * cinG) * H * W;
            const float* cols = xg;
            if (!pointwise) {
                for (std::int64_t ci = 0; ci < cinG; ++ci) {
                    for (std::int64_t kh = 0; kh < KH; ++kh) {
                        for (std::int64_t kw = 0; kw < KW; ++kw) {
                            // Rows are ordered by channel, kernel row and kernel column, just as
                            // the weights are. In a 3 by 3 kernel, channel 1, row 0, column 2 is
                            // row (1 * 3 + 0) * 3 + 2 = 11.
                            float* row = columns.data() + ((ci * KH + kh) * KW + kw) * outPlane;
                            for (std::int64_t oh = 0; oh < OH; ++oh) {
                                // Input row seen by kernel row kh at output row oh. With stride 2,
                                // padding 1 and dilation 1, oh = 0 and kh = 0 give -1, which is
                                // padding, while oh = 1 and kh = 2 give 3.
                                const std::int64_t ih = oh * SH - PH + kh * DH;
                                float* dst = row + oh * OW;
                                if (ih < 0 || ih >= H) {
                                    // Zeros must be written rather than skipped, or values of an
                                    // earlier group or batch would remain in the buffer.
                                    std::fill(dst, dst + OW, 0.0f);
                                    continue;
                                }
                                const float* src = xg + (ci * H + ih) * W;
                                for (std::int64_t ow = 0; ow < OW; ++ow) {
                                    const std::int64_t iw = ow * SW - PW + kw * DW;
                                    dst[ow] = (iw >= 0 && iw < W) ? src[iw] : 0.0f;
                                }
                            }
                        }
                    }
                }
                cols = columns.data();
            }
            // Multiplies coutG rows of patch weights by the patch columns, giving one output plane
            // per row. The factor 0 for the old output makes this an overwrite, so the result
            // needs no clearing.
            gemm(false, false, coutG, outPlane, patch, 1.0f, wp + g * coutG * patch, patch, cols, outPlane, 0.0f,
                 op + (n * Cout + g * coutG) * outPlane, outPlane);
        }
        // The bias and the epilogue (the rounding of an fp16 result, an absorbed gelu or
        // residual) in one pass over the output.
        const float* b = c.has("bias") ? floatsOf(c.in("bias"), sb) : nullptr;
        // Runs once per batch entry, after its groups are all written, and is skipped when there
        // is neither a bias nor an epilogue.
        if (b != nullptr || !finish.empty()) {
            parallelFor(Cout, std::max<std::int64_t>(1, kElementGrain / std::max<std::int64_t>(outPlane, 1)),
                        [&](std::int64_t first, std::int64_t last) {
                            for (std::int64_t co = first; co < last; ++co) {
                                // The epilogue is told the position in the whole result, batch
                                // included, not the position within this batch entry.
                                const std::int64_t at = (n * Cout + co) * outPlane;
                                float* dst = op + at;
                                if (b != nullptr) {
                                    for (std::int64_t k = 0; k < outPlane; ++k) dst[k] += b[co];
                                }
                                finish.apply(dst, at, outPlane);
                            }
                        });
        }
    }
}

// Treats the weight as a matrix from input channels to kernel-sized patches, multiplies it with
// the input, then adds the patches into the output at stride distance. Bias is added last.
void convTransposeKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& w = c.in("weight");
    c.require(x.kind() == StorageKind::f32, "conv_transpose needs a floating-point input");
    c.require(x.rank() == 3 || x.rank() == 4, "conv_transpose supports one or two spatial dimensions, input is " + shapeText(x.shape()));
    c.require(w.rank() == x.rank(), "conv_transpose weight rank differs from the input rank");
    const std::size_t d = x.rank() - 2;
    const std::int64_t N = x.dim(0);
    const std::int64_t Cin = x.dim(1);
    const std::int64_t groups = c.intParam("groups", 1);
    c.require(groups >= 1 && Cin % groups == 0 && w.dim(0) == Cin,
              "conv_transpose weight " + shapeText(w.shape()) + " does not fit the input channels");
    // The weight's second dimension counts output channels of one group, so the total is that
    // times the groups.
    const std::int64_t coutG = w.dim(1);
    const std::int64_t Cout = coutG * groups;
    const Window window = windowOf(c, x, w);
    const auto& [spatial, kernel, strides, dilations] = window;
    // The padding crops the full result of scattering every input through the kernel.
    std::vector<std::int64_t> full(d), same(d), size(d);
    for (std::size_t i = 0; i < d; ++i) {
        // Four inputs with stride 2 and a kernel of 3 spread over 3 * 2 + 2 + 1 = 9 elements. The
        // "same" types aim at 4 * 2 = 8, so 1 element is cropped.
        full[i] = (spatial[i] - 1) * strides[i] + (kernel[i] - 1) * dilations[i] + 1;
        same[i] = std::max<std::int64_t>(0, full[i] - spatial[i] * strides[i]);
    }
    const auto pads = paddings(c, same);
    // Large custom pads can push this below zero; the check before the shape is built catches
    // that.
    for (std::size_t i = 0; i < d; ++i) size[i] = full[i] - pads[i].before - pads[i].after;
    if (c.has("output_shape")) {
        const auto requested = c.intsParam("output_shape");
        c.require(requested.size() == d || requested.size() == d + 2, "output_shape must list the spatial sizes");
        // Counting from the end accepts both a bare list of spatial sizes and one led by batch and
        // channels. The requested size replaces the computed one, but the padding before still
        // decides where the crop starts.
        for (std::size_t i = 0; i < d; ++i) size[i] = requested[requested.size() - d + i];
    }
    Shape shape = {N, Cout};
    for (std::size_t i = 0; i < d; ++i) {
        c.require(size[i] >= 0, "conv_transpose output would be empty");
        shape.push_back(size[i]);
    }
    if (c.has("bias")) c.require(c.in("bias").numel() == Cout, "conv_transpose bias must have one value per output channel");
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;

    const auto [H, W, KH, KW, SH, SW, DH, DW, PH, PW, OH, OW] = planeOf(window, pads, size);
    const std::int64_t cinG = Cin / groups;
    const std::int64_t rows = coutG * KH * KW;
    std::vector<float> sw, sb;
    const float* wp = floatsOf(w, sw);
    Scratch columns(static_cast<std::size_t>(rows * H * W));
    float* op = out.f();
    // The scatter below adds into the output, so it has to start from zero.
    std::fill(op, op + out.numel(), 0.0f);
    for (std::int64_t n = 0; n < N; ++n) {
        for (std::int64_t g = 0; g < groups; ++g) {
            // The weight of a group is stored with input channels as rows and is therefore used
            // transposed. The product has one row per output channel and kernel position, and one
            // column per input position.
            gemm(true, false, rows, H * W, cinG, 1.0f, wp + g * cinG * rows, rows, x.f() + (n * Cin + g * cinG) * H * W, H * W, 0.0f,
                 columns.data(), H * W);
            for (std::int64_t co = 0; co < coutG; ++co) {
                float* dst = op + (n * Cout + g * coutG + co) * OH * OW;
                for (std::int64_t kh = 0; kh < KH; ++kh) {
                    for (std::int64_t kw = 0; kw < KW; ++kw) {
                        const float* src = columns.data() + ((co * KH + kh) * KW + kw) * H * W;
                        for (std::int64_t ih = 0; ih < H; ++ih) {
                            // The reverse of the gathering in convKernel. With stride 2 and
                            // padding 1, input 0 at kernel row 0 lands on -1 and is cropped, while
                            // input 0 at kernel row 2 and input 1 at kernel row 0 both land on 1
                            // and add up.
                            const std::int64_t oh = ih * SH + kh * DH - PH;
                            if (oh < 0 || oh >= OH) continue;
                            for (std::int64_t iw = 0; iw < W; ++iw) {
                                const std::int64_t ow = iw * SW + kw * DW - PW;
                                if (ow >= 0 && ow < OW) dst[oh * OW + ow] += src[ih * W + iw];
                            }
                        }
                    }
                }
            }
        }
        // Added after the scatter, once per output element; inside it, overlapping patches would
        // count the bias several times.
        if (c.has("bias")) {
            const float* b = floatsOf(c.in("bias"), sb);
            for (std::int64_t co = 0; co < Cout; ++co) {
                float* dst = op + (n * Cout + co) * OH * OW;
                for (std::int64_t k = 0; k < OH * OW; ++k) dst[k] += b[co];
            }
        }
    }
}

} // namespace

// The kernels have internal linkage, so a new one in this namespace must be entered here to be
// found.
void registerConvolutionOps(OpTable& t)
{
    t[OpKind::conv] = convKernel;
    t[OpKind::convTranspose] = convTransposeKernel;
    t[OpKind::projectionGroup] = projectionGroupKernel;
}

} // namespace platform::coreml::runtime
