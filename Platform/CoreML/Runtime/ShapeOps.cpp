/*
 * Kernels that rearrange, join, cut or generate tensors, with little arithmetic on the elements.
 * They check inputs and parameters taken from OpContext and work out the result shape first. Where
 * the element order stays the same, the result shares the input's storage under a new shape;
 * otherwise c.out() gives the tensor to fill. Shape-only runs stop before elements are touched.
 * Tile, reverse and pad express their work as one index map per dimension and leave the copying to
 * gatherByMaps.
 */
#include "Platform/CoreML/Runtime/Kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

// Offsets and count are in elements of four bytes, not in bytes. The source's kind picks both
// pointers, so the tensors must be of the same kind.
void copyElements(const Tensor& from, std::int64_t fromOffset, Tensor& to, std::int64_t toOffset, std::int64_t count)
{
    if (count <= 0) return;
    if (from.kind() == StorageKind::f32) std::memcpy(to.f() + toOffset, from.f() + fromOffset, static_cast<std::size_t>(count) * 4);
    else std::memcpy(to.i() + toOffset, from.i() + fromOffset, static_cast<std::size_t>(count) * 4);
}

// Resolves zeros first, then the single -1, then compares element counts. From version 17, x of
// [2, 3, 4] and shape [0, -1] give 3 for the zero and 24 / 3 = 8 for the -1: [3, 8].
void reshapeKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const auto target = c.intsParam("shape");
    Shape shape(target.begin(), target.end());
    const auto rank = static_cast<std::int64_t>(x.rank());
    const auto n = static_cast<std::int64_t>(shape.size());
    for (std::int64_t i = 0; i < n; ++i) {
        if (shape[i] != 0) continue;
        // From version 17 a 0 is matched to the input dimension counted from the right, and
        // becomes 1 if there is none. Before that it is replaced only when both ranks are equal,
        // and otherwise stays a size of 0.
        if (c.iosVersion() >= 17) {
            const std::int64_t j = i + (rank - n);
            shape[i] = j >= 0 && j < rank ? x.dim(static_cast<std::size_t>(j)) : 1;
        } else if (n == rank) {
            shape[i] = x.dim(static_cast<std::size_t>(i));
        }
    }
    std::int64_t known = 1;
    int inferred = -1;
    for (std::int64_t i = 0; i < n; ++i) {
        if (shape[i] == -1) {
            c.require(inferred < 0, "reshape shape has more than one -1");
            inferred = static_cast<int>(i);
        } else {
            c.require(shape[i] >= 0, "reshape shape has a negative size");
            c.require(!__builtin_mul_overflow(known, shape[i], &known) && known <= kMaxElements, "reshape shape is too large");
        }
    }
    if (inferred >= 0) {
        // A size of 0 makes known 0; testing that first avoids a division by zero, so a -1 beside
        // a 0 is refused.
        c.require(known > 0 && x.numel() % known == 0,
                  "cannot infer the -1 of reshape " + shapeText(shape) + " from " + shapeText(x.shape()));
        shape[static_cast<std::size_t>(inferred)] = x.numel() / known;
    }
    if (elementCount(shape) != x.numel()) c.fail("cannot reshape " + shapeText(x.shape()) + " to " + shapeText(shape));
    c.setOutput(0, x.reshaped(shape));
}

void identityKernel(OpContext& c) { c.setOutput(0, c.in("x")); }

void transposeKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const auto p = c.intsParam("perm");
    c.require(p.size() == x.rank(), "perm must list every dimension");
    std::vector<std::size_t> perm;
    std::vector<bool> seen(x.rank(), false);
    Shape shape;
    for (const auto a : p) {
        const std::size_t axis = normalizeAxis(a, x.rank());
        c.require(!seen[axis], "perm repeats a dimension");
        seen[axis] = true;
        perm.push_back(axis);
        shape.push_back(x.dim(axis));
    }
    // Moving only size-1 dimensions keeps the element order.
    std::vector<std::size_t> order;
    // For x of [3, 1, 4] and perm [0, 2, 1] this leaves 0 and 2, which are in order, so x is
    // relabelled as [3, 4, 1] without a copy.
    for (const auto a : perm) {
        if (x.dim(a) != 1) order.push_back(a);
    }
    if (std::is_sorted(order.begin(), order.end())) {
        c.setOutput(0, x.reshaped(shape));
        return;
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    if (x.kind() == StorageKind::f32) transpose(x.f(), x.shape(), perm, out.f());
    else transpose(x.i(), x.shape(), perm, out.i());
}

// Axes count in the result's rank: for x of [3, 4] and axes [0, -1] that is 4, so the positions
// are 0 and 3 and the shape becomes [1, 3, 4, 1].
void expandDimsKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const auto axes = c.intsParam("axes");
    const auto outRank = static_cast<std::int64_t>(x.rank() + axes.size());
    std::vector<std::int64_t> positions;
    for (auto a : axes) {
        c.require(a >= -outRank && a < outRank, "expand_dims axis out of range");
        positions.push_back(a < 0 ? a + outRank : a);
    }
    // In ascending order each insertion lands at its final place; inserting position 3 into [3, 4]
    // first would go past the end. Sorting also puts duplicates side by side for adjacent_find.
    std::sort(positions.begin(), positions.end());
    c.require(std::adjacent_find(positions.begin(), positions.end()) == positions.end(), "expand_dims repeats an axis");
    Shape shape = x.shape();
    for (const auto pos : positions) shape.insert(shape.begin() + pos, 1);
    c.setOutput(0, x.reshaped(shape));
}

void squeezeKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    std::vector<bool> drop(x.rank(), false);
    if (c.has("axes")) {
        for (const auto a : c.intsParam("axes")) {
            const std::size_t axis = normalizeAxis(a, x.rank());
            // A named dimension whose size is not 1 is kept, without an error.
            if (x.dim(axis) == 1) drop[axis] = true;
        }
    } else {
        for (std::size_t i = 0; i < x.rank(); ++i) drop[i] = x.dim(i) == 1;
    }
    Shape shape;
    for (std::size_t i = 0; i < x.rank(); ++i) {
        if (!drop[i]) shape.push_back(x.dim(i));
    }
    c.setOutput(0, x.reshaped(shape));
}

// Sizes before the axis are multiplied into the first result size, the others into the second: [2,
// 3, 4] gives [2, 12] for axis 1, [6, 4] for -1 and [24, 1] for 3.
void flatten2dKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const auto axis = c.intParam("axis", 1);
    const auto rank = static_cast<std::int64_t>(x.rank());
    c.require(axis >= -rank && axis <= rank, "flatten2d axis out of range");
    const std::int64_t split = axis < 0 ? axis + rank : axis;
    std::int64_t first = 1;
    for (std::int64_t i = 0; i < split; ++i) first *= x.dim(static_cast<std::size_t>(i));
    // A 0 among the leading sizes gives [0, 0], which avoids dividing by zero and keeps the count.
    c.setOutput(0, x.reshaped({first, first > 0 ? x.numel() / first : 0}));
}

void concatKernel(OpContext& c)
{
    const auto values = c.tuple("values");
    c.require(!values.empty(), "concat needs values");
    const Tensor& first = *values[0];
    const std::size_t axis = normalizeAxis(c.intParam("axis"), first.rank());
    const bool interleave = c.boolParam("interleave", false);
    Shape shape = first.shape();
    shape[axis] = 0;
    for (const Tensor* v : values) {
        // copyElements goes by the source's kind, so mixed kinds would put float bits into an
        // integer result or the reverse.
        c.require(v->rank() == first.rank() && v->kind() == first.kind(), "concat values differ in rank or element kind");
        for (std::size_t d = 0; d < first.rank(); ++d) {
            if (d != axis) c.require(v->dim(d) == first.dim(d), "concat values differ outside the axis");
        }
        if (interleave) c.require(v->dim(axis) == first.dim(axis), "interleaved concat needs equal shapes");
        shape[axis] += v->dim(axis);
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    const AxisSplit s = splitAt(shape, axis);
    // Two values of size 3 alternate as a0 b0 a1 b1 a2 b2: k = 1, i = 1 writes slot 1 * 2 + 1 = 3.
    if (interleave) {
        // out[k * n + i] = values[i][k] along the axis.
        const auto count = static_cast<std::int64_t>(values.size());
        const std::int64_t size = first.dim(axis);
        for (std::int64_t o = 0; o < s.outer; ++o) {
            for (std::int64_t k = 0; k < size; ++k) {
                for (std::int64_t i = 0; i < count; ++i) {
                    copyElements(*values[static_cast<std::size_t>(i)], (o * size + k) * s.inner, out,
                                 (o * s.size + k * count + i) * s.inner, s.inner);
                }
            }
        }
        return;
    }
    std::int64_t position = 0;
    for (const Tensor* v : values) {
        const std::int64_t block = v->dim(axis) * s.inner;
        // Each value fills one block per outer step. Joining [2, 3] and [2, 1] on axis 1 gives
        // rows of 4; the second value has position 3 and writes elements 3 and 7.
        for (std::int64_t o = 0; o < s.outer; ++o) copyElements(*v, o * block, out, (o * s.size + position) * s.inner, block);
        position += v->dim(axis);
    }
}

// The reverse of a plain concat, with one result per part. Without split_sizes the axis is divided
// evenly: size 6 with 3 results gives 2, 2, 2.
void splitKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const std::size_t axis = normalizeAxis(c.intParam("axis"), x.rank());
    const std::int64_t size = x.dim(axis);
    std::vector<std::int64_t> sizes;
    if (c.has("split_sizes")) {
        sizes = c.intsParam("split_sizes");
        std::int64_t total = 0;
        for (const auto s : sizes) {
            c.require(s >= 0 && s <= size, "split size outside the dimension");
            total += s;
        }
        c.require(total == size, "split sizes do not add up to the dimension");
    } else {
        const std::int64_t parts = c.intParam("num_splits", static_cast<std::int64_t>(c.outputCount()));
        c.require(parts > 0 && size % parts == 0, "split does not divide the dimension evenly");
        sizes.assign(static_cast<std::size_t>(parts), size / parts);
    }
    c.require(sizes.size() == c.outputCount(),
              "split has " + std::to_string(c.outputCount()) + " results for " + std::to_string(sizes.size()) + " parts");
    const AxisSplit s = splitAt(x.shape(), axis);
    std::int64_t position = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        Shape shape = x.shape();
        shape[axis] = sizes[k];
        Tensor& out = c.out(k, shape);
        if (!c.shapeOnly()) {
            const std::int64_t block = sizes[k] * s.inner;
            for (std::int64_t o = 0; o < s.outer; ++o) copyElements(x, (o * s.size + position) * s.inner, out, o * block, block);
        }
        position += sizes[k];
    }
}

// Joins equal shapes along a new axis, which may also come after the last dimension, hence rank +
// 1 possible places. Four values of [2, 3] with axis -1 give axis 2 and the shape [2, 3, 4].
void stackKernel(OpContext& c)
{
    const auto values = c.tuple("values");
    c.require(!values.empty(), "stack needs values");
    const Tensor& first = *values[0];
    const auto rank = static_cast<std::int64_t>(first.rank());
    auto axis = c.intParam("axis", 0);
    c.require(axis >= -(rank + 1) && axis <= rank, "stack axis out of range");
    if (axis < 0) axis += rank + 1;
    for (const Tensor* v : values) c.require(v->shape() == first.shape() && v->kind() == first.kind(), "stack values differ in shape");
    Shape shape = first.shape();
    shape.insert(shape.begin() + axis, static_cast<std::int64_t>(values.size()));
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    const AxisSplit s = splitAt(shape, static_cast<std::size_t>(axis));
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t k = 0; k < s.size; ++k)
            copyElements(*values[static_cast<std::size_t>(k)], o * s.inner, out, (o * s.size + k) * s.inner, s.inner);
    }
}

// Copies out[o] = x[maps[d][o_d] ...], or `fill` where a map entry is -1.
void gatherByMaps(const Tensor& x, const std::vector<std::vector<std::int64_t>>& maps, Tensor& out, float fill)
{
    // The map lengths are the result shape, and out must already have that size. Callers must pass
    // one map per dimension of x, with entries below that dimension's size. For x of [2, 3] and
    // maps {1} and {2, 0} the strides are [3, 1], so out gets x[3 + 2] and x[3 + 0].
    Shape shape;
    for (const auto& m : maps) shape.push_back(static_cast<std::int64_t>(m.size()));
    const std::int64_t total = elementCount(shape);
    // An empty map ends here, as last[0] below needs an entry.
    if (total == 0) return;
    const Shape strides = contiguousStrides(x.shape());
    const std::size_t rank = shape.size();
    if (rank == 0) {
        copyElements(x, 0, out, 0, 1);
        return;
    }
    std::vector<std::int64_t> counter(rank, 0);
    const auto& last = maps[rank - 1];
    const std::int64_t lastStride = strides[rank - 1];
    const std::int64_t inner = shape[rank - 1];
    const bool isFloat = x.kind() == StorageKind::f32;
    // Runs of consecutive source elements (slices, concatenations) are copied as blocks.
    bool contiguous = lastStride == 1 && last[0] >= 0;
    for (std::int64_t k = 1; contiguous && k < inner; ++k) contiguous = last[static_cast<std::size_t>(k)] == last[0] + k;
    const float* xf = isFloat ? x.f() : nullptr;
    float* of = isFloat ? out.f() : nullptr;
    const std::int32_t* xi = isFloat ? nullptr : x.i();
    std::int32_t* oi = isFloat ? nullptr : out.i();
    // One pass writes one run of the last dimension. A -1 in an outer map turns the whole run into
    // fill; base is then meaningless, but it is not used.
    for (std::int64_t o = 0; o < total; o += inner) {
        std::int64_t base = 0;
        bool outside = false;
        for (std::size_t d = 0; d + 1 < rank; ++d) {
            const std::int64_t src = maps[d][static_cast<std::size_t>(counter[d])];
            if (src < 0) outside = true;
            base += src * strides[d];
        }
        if (contiguous && !outside) {
            if (isFloat) std::copy(xf + base + last[0], xf + base + last[0] + inner, of + o);
            else std::copy(xi + base + last[0], xi + base + last[0] + inner, oi + o);
        } else {
            for (std::int64_t k = 0; k < inner; ++k) {
                const std::int64_t src = last[static_cast<std::size_t>(k)];
                const bool pad = outside || src < 0;
                if (isFloat) of[o + k] = pad ? fill : xf[base + src * lastStride];
                else oi[o + k] = pad ? saturateToInt32(fill) : xi[base + src * lastStride];
            }
        }
        // Advances the outer counters like an odometer: one that reaches its size returns to 0 and
        // carries to the left. The last dimension is left out, as the run covers it.
        for (std::size_t d = rank - 1; d-- > 0;) {
            if (++counter[d] < shape[d]) break;
            counter[d] = 0;
        }
    }
}

void tileKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const auto reps = c.intsParam("reps");
    c.require(reps.size() == x.rank(), "tile reps must have one entry per dimension");
    std::vector<std::vector<std::int64_t>> maps(x.rank());
    Shape shape;
    for (std::size_t d = 0; d < x.rank(); ++d) {
        c.require(reps[d] >= 0, "negative tile repetition");
        std::int64_t size = 0;
        c.require(!__builtin_mul_overflow(x.dim(d), reps[d], &size) && size <= kMaxElements, "tile result is too large");
        shape.push_back(size);
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    for (std::size_t d = 0; d < x.rank(); ++d) {
        // No division by zero can occur: a dimension of 0 makes shape[d] 0, so the loop does not
        // run.
        for (std::int64_t k = 0; k < shape[d]; ++k) maps[d].push_back(k % x.dim(d));
    }
    gatherByMaps(x, maps, out, 0.0f);
}

// Without an axes parameter each dimension is flipped. A flipped dimension of size 4 gets the map
// 3, 2, 1, 0.
void reverseKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    std::vector<bool> flip(x.rank(), !c.has("axes"));
    if (c.has("axes")) {
        for (const auto a : c.intsParam("axes")) flip[normalizeAxis(a, x.rank())] = true;
    }
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    std::vector<std::vector<std::int64_t>> maps(x.rank());
    for (std::size_t d = 0; d < x.rank(); ++d) {
        for (std::int64_t k = 0; k < x.dim(d); ++k) maps[d].push_back(flip[d] ? x.dim(d) - 1 - k : k);
    }
    gatherByMaps(x, maps, out, 0.0f);
}

// pad holds before and after pairs for the last dimensions: on rank 3, [1, 2, 3, 4] pads dimension
// 1 by 1 and 2, and dimension 2 by 3 and 4.
void padKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const auto pad = c.intsParam("pad");
    const std::string mode = c.stringParam("mode", std::string("constant"));
    const auto value = static_cast<float>(c.floatParam("constant_val", 0.0));
    c.require(pad.size() % 2 == 0 && pad.size() / 2 <= x.rank(), "pad needs pairs for at most every dimension");
    c.require(mode == "constant" || mode == "reflect" || mode == "replicate", "unknown pad mode '" + mode + "'");
    const std::size_t padded = pad.size() / 2;
    std::vector<std::int64_t> before(x.rank(), 0);
    std::vector<std::int64_t> after(x.rank(), 0);
    Shape shape = x.shape();
    for (std::size_t d = x.rank() - padded; d < x.rank(); ++d) {
        const std::size_t k = d - (x.rank() - padded);
        before[d] = pad[2 * k];
        after[d] = pad[2 * k + 1];
        c.require(before[d] >= 0 && after[d] >= 0, "negative padding");
        const std::int64_t size = x.dim(d);
        // Within this limit one mirror step lands inside the input: for size 4 the farthest index
        // is -3, which maps to 3.
        if (mode == "reflect")
            c.require(before[d] <= size - 1 && after[d] <= size - 1, "reflect padding must be smaller than the dimension");
        // There is no edge element to repeat, and std::clamp would get an upper bound of -1 below
        // its lower bound.
        if (mode == "replicate") c.require(size > 0 || before[d] + after[d] == 0, "cannot replicate an empty dimension");
        shape[d] = size + before[d] + after[d];
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    std::vector<std::vector<std::int64_t>> maps(x.rank());
    for (std::size_t d = 0; d < x.rank(); ++d) {
        const std::int64_t size = x.dim(d);
        for (std::int64_t o = 0; o < shape[d]; ++o) {
            // The input index for result position o. With size 4, 2 before and 1 after, reflect
            // gives 2, 1, 0, 1, 2, 3, 2, replicate 0, 0, 0, 1, 2, 3, 3 and constant -1, -1, 0, 1,
            // 2, 3, -1.
            std::int64_t i = o - before[d];
            if (i < 0 || i >= size) {
                if (mode == "constant") i = -1;
                else if (mode == "replicate") i = std::clamp<std::int64_t>(i, 0, size - 1);
                else i = i < 0 ? -i : 2 * (size - 1) - i;
            }
            maps[d].push_back(i);
        }
    }
    gatherByMaps(x, maps, out, value);
}

// Reads only the shape of x, so x may lack elements. A 2 by 5 input gives [2, 5].
void shapeKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    Tensor& out = c.out(0, {static_cast<std::int64_t>(x.rank())});
    c.require(out.kind() == StorageKind::i32, "shape results are integers");
    if (c.shapeOnly()) return;
    for (std::size_t d = 0; d < x.rank(); ++d) out.i()[d] = static_cast<std::int32_t>(x.dim(d));
}

void fillKernel(OpContext& c)
{
    const auto dims = c.intsParam("shape");
    Shape shape(dims.begin(), dims.end());
    for (const auto d : shape) c.require(d >= 0, "fill shape has a negative size");
    const double value = c.floatParam("value", 0.0);
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    if (out.kind() == StorageKind::f32) std::fill(out.f(), out.f() + out.numel(), static_cast<float>(value));
    else std::fill(out.i(), out.i() + out.numel(), saturateToInt32(value));
}

// Counts up or down from start and leaves end out: 0 to 5 by 2 gives ceil(2.5) = 3 values, 0, 2,
// 4. A step leading away from end gives an empty result.
void rangeKernel(OpContext& c)
{
    const double end = c.floatParam("end");
    const double start = c.floatParam("start", 0.0);
    const double step = c.floatParam("step", 1.0);
    c.require(step != 0.0 && std::isfinite(start) && std::isfinite(end) && std::isfinite(step), "range_1d needs a finite, non-zero step");
    const double count = std::max(0.0, std::ceil((end - start) / step));
    // Tested while still a double, as casting a huge or infinite count to int64 would be
    // undefined.
    c.require(count < 1e9, "range_1d is too long");
    const auto n = static_cast<std::int64_t>(count);
    Tensor& out = c.out(0, {n});
    if (c.shapeOnly()) return;
    for (std::int64_t k = 0; k < n; ++k) {
        // Worked out from k each time, so rounding errors do not add up.
        const double v = start + static_cast<double>(k) * step;
        if (out.kind() == StorageKind::f32) out.f()[k] = static_cast<float>(v);
        else out.i()[k] = saturateToInt32(v);
    }
}

} // namespace

// The kernels have internal linkage, so this table is how other code reaches them; a new kernel
// needs its line here.
void registerShapeOps(OpTable& t)
{
    t[OpKind::reshape] = reshapeKernel;
    t[OpKind::identity] = identityKernel;
    t[OpKind::transpose] = transposeKernel;
    t[OpKind::expandDims] = expandDimsKernel;
    t[OpKind::squeeze] = squeezeKernel;
    t[OpKind::flatten2d] = flatten2dKernel;
    t[OpKind::concat] = concatKernel;
    t[OpKind::split] = splitKernel;
    t[OpKind::stack] = stackKernel;
    t[OpKind::tile] = tileKernel;
    t[OpKind::reverse] = reverseKernel;
    t[OpKind::pad] = padKernel;
    t[OpKind::shape] = shapeKernel;
    t[OpKind::fill] = fillKernel;
    t[OpKind::range1d] = rangeKernel;
}

// Shared with the indexing kernels.
void gatherElementsByMaps(const Tensor& x, const std::vector<std::vector<std::int64_t>>& maps, Tensor& out)
{
    // There is no fill parameter, so an entry of -1 gives 0.
    gatherByMaps(x, maps, out, 0.0f);
}

} // namespace platform::coreml::runtime
