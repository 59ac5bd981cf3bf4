/*
 * Implements the operations that select, reorder or rewrite tensor elements by position, and
 * registers them in the operation table. Each kernel reads its inputs and parameters from the
 * context, asks for its outputs, and stops before touching element data when only shapes are
 * wanted, so index values are checked at run time alone. The slice kernels turn their parameters
 * into a SliceSpec, which becomes either a view or per-dimension index maps. The scatter kernels
 * share one path: startScatter copies the data to floats, combine applies each update, and finish
 * must come last because only it writes the result.
 */
#include "Platform/CoreML/Runtime/Arithmetic.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

namespace platform::coreml::runtime {

// Takes one list of source indices per dimension of x, as SliceSpec::maps makes them. It is
// declared ahead of the unnamed namespace so that the calls inside bind to the function of the
// enclosing namespace; a declaration inside would name a different, file-local one.
void gatherElementsByMaps(const Tensor& x, const std::vector<std::vector<std::int64_t>>& maps, Tensor& out);

namespace {

using namespace kernels;

// The source indices a slice takes along each dimension (start, step, count), and which
// dimensions it drops.
struct SliceSpec {
    // Position k of the result reads source index start + k * step, for k from 0 to count - 1. A
    // count of 0 is an empty range, and its start may then lie one place outside the dimension, so
    // start must not be used without looking at count.
    struct Range {
        std::int64_t start = 0;
        std::int64_t step = 1;
        std::int64_t count = 0;
    };
    // One entry for each dimension of the sliced tensor, squeezed ones included; ranges and
    // squeezed run in parallel and must keep the same length.
    std::vector<Range> ranges;
    std::vector<bool> squeezed;

    // Writes the ranges out as explicit index lists: {start 4, step -2, count 3} becomes 4, 2, 0.
    // A squeezed dimension still gets its list, of one entry, so the lists always match the rank
    // of the source and not that of the result.
    [[nodiscard]] std::vector<std::vector<std::int64_t>> maps() const
    {
        std::vector<std::vector<std::int64_t>> m(ranges.size());
        for (std::size_t d = 0; d < ranges.size(); ++d) {
            for (std::int64_t k = 0; k < ranges[d].count; ++k) m[d].push_back(ranges[d].start + k * ranges[d].step);
        }
        return m;
    }
};

// Element offset of a slice that is one contiguous block of x: full trailing dimensions, then
// at most one partial dimension with step 1, then single positions. Absent otherwise.
std::optional<std::int64_t> contiguousOffset(const SliceSpec& spec, const Shape& shape)
{
    const Shape strides = contiguousStrides(shape);
    // An empty slice has no block to point at, so it is left to the copying path.
    for (const auto& r : spec.ranges) {
        if (r.count <= 0) return std::nullopt;
    }
    std::size_t d = shape.size();
    // Walks back over the trailing dimensions that are taken whole. The step counts for nothing
    // when the dimension has a single element, hence the second alternative.
    while (d > 0 && spec.ranges[d - 1].start == 0 && spec.ranges[d - 1].count == shape[d - 1] &&
           (spec.ranges[d - 1].step == 1 || shape[d - 1] == 1))
        --d;
    std::int64_t offset = 0;
    if (d > 0) {
        // The first dimension not taken whole may still be a run of neighbours. For shape {4, 8,
        // 16} and the slice [2:3, :, :], the two last dimensions are whole and this one gives
        // offset 2 * 128 = 256.
        const auto& partial = spec.ranges[d - 1];
        if (partial.step != 1 && partial.count > 1) return std::nullopt;
        offset += partial.start * strides[d - 1];
        --d;
    }
    for (; d > 0; --d) {
        const auto& r = spec.ranges[d - 1];
        // Further out, more than one position would leave gaps between the blocks, since the
        // dimension inside is not known to be whole.
        if (r.count != 1) return std::nullopt;
        offset += r.start * strides[d - 1];
    }
    return offset;
}

// Turns begin, end, stride and the masks into ranges within the bounds of `shape`. Negative begin
// and end values count from the end of the dimension, and out-of-range ones are clamped as in
// Python slices, except for a squeezed index, which must exist. Both slice_by_index and
// slice_update rely on it, so they agree on which elements a slice covers.
SliceSpec sliceByIndex(const OpContext& c, const Shape& shape)
{
    const std::size_t rank = shape.size();
    const auto begin = c.intsParam("begin");
    const auto end = c.intsParam("end");
    const auto stride = c.intsParam("stride", std::vector<std::int64_t>(rank, 1));
    c.require(begin.size() == rank && end.size() == rank && stride.size() == rank, "slice needs begin, end and stride for every dimension");
    const auto beginMask = c.boolsParam("begin_mask", rank);
    const auto endMask = c.boolsParam("end_mask", rank);
    const auto squeezeMask = c.boolsParam("squeeze_mask", rank);
    SliceSpec spec;
    spec.ranges.resize(rank);
    spec.squeezed = squeezeMask;
    for (std::size_t d = 0; d < rank; ++d) {
        const std::int64_t size = shape[d];
        const std::int64_t s = stride[d];
        c.require(s != 0, "slice stride is zero");
        // A squeezed dimension takes the one element at begin; its end, its stride's size and the
        // other masks play no part. Clamping here would silently pick another element, so a bad
        // index is an error.
        if (squeezeMask[d]) {
            const std::int64_t i = begin[d] < 0 ? begin[d] + size : begin[d];
            c.require(i >= 0 && i < size,
                      "squeezed slice index " + std::to_string(begin[d]) + " is outside dimension " + std::to_string(d));
            spec.ranges[d] = {i, 1, 1};
            continue;
        }
        if (s > 0) {
            const std::int64_t start = beginMask[d] ? 0 : std::clamp<std::int64_t>(begin[d] < 0 ? begin[d] + size : begin[d], 0, size);
            const std::int64_t stop = endMask[d] ? size : std::clamp<std::int64_t>(end[d] < 0 ? end[d] + size : end[d], 0, size);
            // The count is the distance divided by the step, rounded up: begin 1, end 8, stride 3
            // gives (7 + 2) / 3 = 3 elements, at 1, 4 and 7.
            spec.ranges[d] = {start, s, stop > start ? (stop - start + s - 1) / s : 0};
        } else {
            // Going backwards, the bounds shift down by one: -1 stands for the place before the
            // first element, which a stop must reach for element 0 to be included. An end given as
            // -1 means size - 1 instead, so only the mask or an end below -size gets there. For
            // size 5, begin -1, stride -2 and the end masked: start 4, stop -1, count (5 + 2 - 1)
            // / 2 = 3, at 4, 2 and 0.
            const std::int64_t start =
                beginMask[d] ? size - 1 : std::clamp<std::int64_t>(begin[d] < 0 ? begin[d] + size : begin[d], -1, size - 1);
            const std::int64_t stop = endMask[d] ? -1 : std::clamp<std::int64_t>(end[d] < 0 ? end[d] + size : end[d], -1, size - 1);
            spec.ranges[d] = {start, s, start > stop ? (start - stop + (-s) - 1) / (-s) : 0};
        }
    }
    return spec;
}

// With keepSqueezed the squeezed dimensions stay, with size 1, so the shape has the rank of the
// source and lines up with maps(). The element count is the same either way.
Shape sliceShape(const SliceSpec& spec, bool keepSqueezed)
{
    Shape shape;
    for (std::size_t d = 0; d < spec.ranges.size(); ++d) {
        if (!spec.squeezed[d] || keepSqueezed) shape.push_back(spec.ranges[d].count);
    }
    return shape;
}

// Tries to answer with a view into x before asking for an output of its own, and otherwise gathers
// element by element. Both ways give the same shape.
void sliceByIndexKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const SliceSpec spec = sliceByIndex(c, x.shape());
    const Shape shape = sliceShape(spec, false);
    // A view keeps the element type of x, so it can stand for the result only when the output has
    // that same type; it also needs data to point into, which x may not have while shapes are
    // worked out.
    if (!c.shapeOnly() && x.hasData() && x.kind() != StorageKind::text && x.dtype() == c.outputType(0)) {
        // One block of x (a layer's rows of a key/value cache): a view, no copy.
        if (const auto offset = contiguousOffset(spec, x.shape())) {
            c.setOutput(0, x.view(*offset, shape));
            return;
        }
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    // The maps may have more dimensions than out, but each dropped one holds a single index, so
    // the order and number of elements agree.
    gatherElementsByMaps(x, spec.maps(), out);
}

// Works like slice_by_index with step 1 and nothing squeezed, but does not clamp: a slice that
// leaves the dimension is an error.
void sliceBySizeKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const auto begin = c.intsParam("begin");
    const auto size = c.intsParam("size");
    c.require(begin.size() == x.rank() && size.size() == x.rank(), "slice_by_size needs begin and size for every dimension");
    SliceSpec spec;
    spec.squeezed.assign(x.rank(), false);
    for (std::size_t d = 0; d < x.rank(); ++d) {
        const std::int64_t b = begin[d] < 0 ? begin[d] + x.dim(d) : begin[d];
        // A size of -1 means all that remains: for a dimension of 10 with begin -3, b is 7 and n
        // is 3. If b itself is out of range, the check below rejects it, whatever n came out as.
        const std::int64_t n = size[d] == -1 ? x.dim(d) - b : size[d];
        c.require(b >= 0 && n >= 0 && b + n <= x.dim(d), "slice_by_size leaves dimension " + std::to_string(d));
        spec.ranges.push_back({b, 1, n});
    }
    Tensor& out = c.out(0, sliceShape(spec, false));
    if (c.shapeOnly()) return;
    gatherElementsByMaps(x, spec.maps(), out);
}

// The result is a copy of x with the slice's elements replaced by those of `update`, taken in
// row-major order. Both tensors must have the same element kind, because the elements are moved
// without conversion.
void sliceUpdateKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& update = c.in("update");
    c.require(update.kind() == x.kind(), "slice_update needs an update of the same element kind");
    const SliceSpec spec = sliceByIndex(c, x.shape());
    const Shape expected = sliceShape(spec, false);
    // An equal element count is enough, so an update that kept its squeezed dimensions passes: {1,
    // 4} fits an expected {4}. Elements are read by flat position, which such dimensions do not
    // change.
    c.require(update.shape() == expected || update.numel() == elementCount(expected),
              "update shape " + shapeText(update.shape()) + " does not fit the slice " + shapeText(expected));
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    // Both element kinds handled here are 4 bytes wide, so one byte count serves for either.
    std::memcpy(x.kind() == StorageKind::f32 ? static_cast<void*>(out.f()) : static_cast<void*>(out.i()),
                x.kind() == StorageKind::f32 ? static_cast<const void*>(x.f()) : static_cast<const void*>(x.i()),
                static_cast<std::size_t>(x.numel()) * 4);
    // Squeezed dimensions are kept so that the counter, the maps and the strides all have one
    // entry per dimension of x.
    const Shape full = sliceShape(spec, true);
    const std::int64_t total = elementCount(full);
    // An empty slice changes nothing, and the copy of x already made is the result.
    if (total == 0) return;
    const auto maps = spec.maps();
    const Shape strides = contiguousStrides(x.shape());
    std::vector<std::int64_t> counter(full.size(), 0);
    for (std::int64_t k = 0; k < total; ++k) {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < full.size(); ++d) offset += maps[d][static_cast<std::size_t>(counter[d])] * strides[d];
        if (x.kind() == StorageKind::f32) out.f()[offset] = update.f()[k];
        else out.i()[offset] = update.i()[k];
        // Advances the counter like an odometer, last dimension fastest, which is the order in
        // which `update` is laid out. A dimension that reaches its end returns to 0 and carries
        // into the one before it.
        for (std::size_t d = full.size(); d-- > 0;) {
            if (++counter[d] < full[d]) break;
            counter[d] = 0;
        }
    }
}

// Each gather and scatter passes its indices through here before using them as offsets. For an iOS
// version below 17, an index from -size to -1 counts from the end; from 17 on, a negative one is
// an error like one that is too large.
std::int64_t checkedIndex(const OpContext& c, std::int64_t index, std::int64_t size)
{
    if (index < 0 && c.iosVersion() < 17) index += size;
    c.require(index >= 0 && index < size, "index " + std::to_string(index) + " is out of range for a dimension of " + std::to_string(size));
    return index;
}

// The shape of what a gather along `axis` takes from x (a scatter's updates): x's dimensions
// before the axis, those of the indices after the first `batchDims`, x's after the axis.
Shape gatheredShape(const Shape& x, const Shape& indices, std::size_t axis, std::size_t batchDims)
{
    // For x {2, 3, 4}, axis 1 and indices {2, 5} with one batch dimension, the parts are {2}, {5}
    // and {4}, giving {2, 5, 4}. The batch dimensions come from x, so the indices' own are
    // skipped.
    Shape shape(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(axis));
    shape.insert(shape.end(), indices.begin() + static_cast<std::ptrdiff_t>(batchDims), indices.end());
    shape.insert(shape.end(), x.begin() + static_cast<std::ptrdiff_t>(axis) + 1, x.end());
    return shape;
}

// Indices of a gather or scatter along an axis have x's sizes outside it.
void requireAlongAxis(const OpContext& c, const Tensor& x, const Tensor& indices, std::size_t axis, const std::string& message)
{
    // Loops over the rank of x, so callers must have checked first that the indices have the same
    // rank.
    for (std::size_t d = 0; d < x.rank(); ++d) {
        if (d != axis) c.require(indices.dim(d) == x.dim(d), message);
    }
}

// f(position, element) for every position of `indices` and the element of x (of `size` along
// the axis) that its index selects along `axis`.
template <typename F>
void forEachAlongAxis(const OpContext& c, const Tensor& indices, std::size_t axis, std::int64_t size, F f)
{
    std::vector<std::int32_t> si;
    const std::int32_t* idx = intsOf(indices, si);
    // The split is that of the indices, whose length along the axis may differ from `size`; outer
    // and inner serve both tensors because requireAlongAxis has matched the other dimensions. With
    // indices {2, 2}, x {2, 5} and axis 1, an index of 3 at o = 1, k = 0 gives position 2 and
    // element 1 * 5 + 3 = 8.
    const AxisSplit s = splitAt(indices.shape(), axis);
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t k = 0; k < s.size; ++k) {
            for (std::int64_t i = 0; i < s.inner; ++i) {
                const std::int64_t pos = (o * s.size + k) * s.inner + i;
                f(pos, (o * size + checkedIndex(c, idx[pos], size)) * s.inner + i);
            }
        }
    }
}

// The shape a gather_nd takes from x (a scatter_nd's updates): the indices' dimensions but the
// last, then x's past the index tuples' length.
Shape gatheredNdShape(const Shape& x, const Shape& indices)
{
    // Callers must first check that the indices have rank 1 or more and that their last dimension
    // is not above the rank of x; otherwise these iterators would run past the ends.
    Shape shape(indices.begin(), indices.end() - 1);
    shape.insert(shape.end(), x.begin() + indices.back(), x.end());
    return shape;
}

// Copies whole runs of `post` elements, the part of x behind the axis, one for each index. With
// batch dimensions, batch b of x is read only through batch b of the indices.
void gatherKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& indices = c.in("indices");
    const std::size_t axis = normalizeAxis(c.intParam("axis", 0), x.rank());
    const auto batchDims = static_cast<std::size_t>(std::max<std::int64_t>(0, c.intParam("batch_dims", 0)));
    c.require(batchDims <= axis && batchDims <= indices.rank(), "gather batch_dims out of range");
    for (std::size_t d = 0; d < batchDims; ++d) c.require(x.dim(d) == indices.dim(d), "gather batch dimensions differ");
    Tensor& out = c.out(0, gatheredShape(x.shape(), indices.shape(), axis, batchDims));
    if (c.shapeOnly()) return;
    // B counts batches, pre the positions between the batch dimensions and the axis, M the indices
    // in one batch, and post the elements that one index selects. For x {2, 3, 4}, indices {2, 5},
    // axis 1 and batch_dims 1 they are 2, 1, 5 and 4; index 2 in batch b = 1 then reads from (1 *
    // 3 + 2) * 4 = 20.
    std::int64_t B = 1, pre = 1, post = 1, M = 1;
    for (std::size_t d = 0; d < batchDims; ++d) B *= x.dim(d);
    for (std::size_t d = batchDims; d < axis; ++d) pre *= x.dim(d);
    for (std::size_t d = axis + 1; d < x.rank(); ++d) post *= x.dim(d);
    for (std::size_t d = batchDims; d < indices.rank(); ++d) M *= indices.dim(d);
    const std::int64_t D = x.dim(axis);
    std::vector<std::int32_t> si;
    const std::int32_t* idx = intsOf(indices, si);
    for (std::int64_t b = 0; b < B; ++b) {
        for (std::int64_t p = 0; p < pre; ++p) {
            for (std::int64_t m = 0; m < M; ++m) {
                const std::int64_t i = checkedIndex(c, idx[b * M + m], D);
                const std::int64_t src = ((b * pre + p) * D + i) * post;
                const std::int64_t dst = ((b * pre + p) * M + m) * post;
                // Where x is stored as halves, only the runs selected are widened to floats, not
                // the whole tensor.
                if (x.halfBits() != nullptr) vectormath::widenHalves(x.halfBits() + src, out.f() + dst, post);
                else if (x.kind() == StorageKind::f32) std::copy(x.f() + src, x.f() + src + post, out.f() + dst);
                else std::copy(x.i() + src, x.i() + src + post, out.i() + dst);
            }
        }
    }
}

// Each index selects a single element, from its own line along the axis, so the result takes the
// shape of the indices.
void gatherAlongAxisKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& indices = c.in("indices");
    const std::size_t axis = normalizeAxis(c.intParam("axis", 0), x.rank());
    c.require(indices.rank() == x.rank(), "gather_along_axis needs indices of the same rank");
    requireAlongAxis(c, x, indices, axis, "gather_along_axis indices differ from x outside the axis");
    Tensor& out = c.out(0, indices.shape());
    if (c.shapeOnly()) return;
    forEachAlongAxis(c, indices, axis, x.dim(axis), [&](std::int64_t pos, std::int64_t src) {
        if (x.kind() == StorageKind::f32) out.f()[pos] = x.f()[src];
        else out.i()[pos] = x.i()[src];
    });
}

// Keeps a band around the diagonal of each matrix in the last two dimensions and zeroes the rest.
// A negative bound leaves its side open: lower 0 with upper -1 keeps the upper triangle, since m -
// n <= 0 holds only on and above the diagonal.
void bandPartKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    c.require(x.rank() >= 2, "band_part needs rank >= 2");
    const std::int64_t lower = c.intParam("lower", -1);
    const std::int64_t upper = c.intParam("upper", -1);
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    const std::int64_t rows = x.dim(x.rank() - 2);
    const std::int64_t cols = x.dim(x.rank() - 1);
    // With empty matrices the division would be by zero; there is then nothing to write.
    const std::int64_t matrices = rows * cols > 0 ? x.numel() / (rows * cols) : 0;
    for (std::int64_t b = 0; b < matrices; ++b) {
        for (std::int64_t m = 0; m < rows; ++m) {
            for (std::int64_t n = 0; n < cols; ++n) {
                const std::int64_t k = (b * rows + m) * cols + n;
                const bool keep = (lower < 0 || m - n <= lower) && (upper < 0 || n - m <= upper);
                if (x.kind() == StorageKind::f32) out.f()[k] = keep ? x.f()[k] : 0.0f;
                else out.i()[k] = keep ? x.i()[k] : 0;
            }
        }
    }
}

// f(o, i, order) for each line along the axis of x (split as `s`): order holds the positions
// along the line sorted by value, descending unless `ascending`, equal values in place.
template <typename F>
void forEachSortedLine(const float* xp, const AxisSplit& s, bool ascending, F f)
{
    // One buffer serves all lines and is refilled for each, so f must use the order during the
    // call and not hold on to it.
    std::vector<std::int64_t> order(static_cast<std::size_t>(s.size));
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t i = 0; i < s.inner; ++i) {
            auto at = [&](std::int64_t r) { return xp[(o * s.size + r) * s.inner + i]; };
            std::iota(order.begin(), order.end(), 0);
            // Descending order has its own comparison because reversing an ascending sort would
            // also reverse equal values. For 5, 7, 7 descending, the order is 1, 2, 0.
            std::stable_sort(order.begin(), order.end(),
                             [&](std::int64_t a, std::int64_t b) { return ascending ? at(a) < at(b) : at(a) > at(b); });
            f(o, i, order);
        }
    }
}

// Sorts each line in full and keeps the first k entries, so ties go to the lower position. The
// optional second output receives those positions along the axis, not flat offsets.
void topkKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const std::size_t axis = normalizeAxis(c.intParam("axis", -1), x.rank());
    const std::int64_t k = c.intParam("k", 1);
    const bool ascending = c.boolParam("ascending", false);
    const bool returnIndices = c.boolParam("return_indices", true);
    c.require(k >= 0 && k <= x.dim(axis), "topk k is larger than the dimension");
    Shape shape = x.shape();
    shape[axis] = k;
    Tensor& values = c.out(0, shape);
    Tensor* indices = nullptr;
    if (c.outputCount() > 1) indices = &c.out(1, shape);
    c.require(!returnIndices || c.outputCount() > 1, "topk needs a result for the indices");
    if (c.shapeOnly()) return;
    std::vector<float> sx;
    const float* xp = floatsOf(x, sx);
    const AxisSplit s = splitAt(x.shape(), axis);
    forEachSortedLine(xp, s, ascending, [&](std::int64_t o, std::int64_t i, const std::vector<std::int64_t>& order) {
        for (std::int64_t r = 0; r < k; ++r) {
            const std::int64_t dst = (o * k + r) * s.inner + i;
            // Source and destination differ in their length along the axis: x has s.size entries
            // there, the results k.
            const std::int64_t src = (o * s.size + order[static_cast<std::size_t>(r)]) * s.inner + i;
            if (values.kind() == StorageKind::f32) values.f()[dst] = xp[src];
            else values.i()[dst] = saturateToInt32(xp[src]);
            if (indices != nullptr) indices->i()[dst] = static_cast<std::int32_t>(order[static_cast<std::size_t>(r)]);
        }
    });
}

// Adds up each line along the axis independently. For 1, 2, 3 the result is 1, 3, 6; exclusive
// gives 0, 1, 3, and exclusive with reverse gives 5, 3, 0.
void cumsumKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const std::size_t axis = normalizeAxis(c.intParam("axis", 0), x.rank());
    const bool exclusive = c.boolParam("exclusive", false);
    const bool reverse = c.boolParam("reverse", false);
    Tensor& out = c.out(0, x.shape());
    if (c.shapeOnly()) return;
    std::vector<float> sx;
    const float* xp = floatsOf(x, sx);
    const AxisSplit s = splitAt(x.shape(), axis);
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t i = 0; i < s.inner; ++i) {
            // The running sum is a double and is narrowed only when written, so the rounding of
            // one element does not carry into the next.
            double sum = 0.0;
            for (std::int64_t step = 0; step < s.size; ++step) {
                const std::int64_t r = reverse ? s.size - 1 - step : step;
                const std::int64_t pos = (o * s.size + r) * s.inner + i;
                const double v = xp[pos];
                // Exclusive differs only in whether v is added before or after the write.
                if (!exclusive) sum += v;
                if (out.kind() == StorageKind::f32) out.f()[pos] = static_cast<float>(sum);
                else out.i()[pos] = saturateToInt32(sum);
                if (exclusive) sum += v;
            }
        }
    }
}

// How a scatter combines an element with its update: arithmetic, or none (the update
// replaces it).
using ScatterMode = std::optional<Arithmetic>;

// An empty result means replacement, not a missing mode; a missing parameter means "add", and an
// unknown name is an error.
ScatterMode scatterMode(const OpContext& c)
{
    const std::string mode = c.stringParam("mode", std::string("add"));
    if (mode == "update") return std::nullopt;
    if (mode == "add") return Arithmetic::add;
    if (mode == "sub") return Arithmetic::sub;
    if (mode == "mul") return Arithmetic::mul;
    if (mode == "div") return Arithmetic::div;
    if (mode == "max") return Arithmetic::maximum;
    if (mode == "min") return Arithmetic::minimum;
    c.fail("unknown scatter mode '" + mode + "'");
}

// A scatter's result while it is made: data's elements as floats, into which updates are
// combined by the mode, then written to the result.
struct Scatter {
    ScatterMode mode;
    Tensor& out;
    std::vector<float> values;
    // Gives floatsOf room for converted updates. It lives in the struct because `updates` may
    // point into it and must stay valid until the last combine.
    std::vector<float> updateScratch;
    const float* updates = nullptr;

    // values[element] combined with updates[update].
    void combine(std::int64_t element, std::int64_t update)
    {
        float& v = values[static_cast<std::size_t>(element)];
        // The element is the left operand, which matters for sub and div. Repeated indices combine
        // one after another on the same element; in update mode the last one wins.
        v = mode ? apply(*mode, v, updates[update]) : updates[update];
    }
    // Integer results are brought back from float here, saturated to the int32 range, after all
    // updates have been combined.
    void finish()
    {
        if (out.kind() == StorageKind::f32) std::copy(values.begin(), values.end(), out.f());
        else
            for (std::size_t k = 0; k < values.size(); ++k) out.i()[k] = saturateToInt32(values[k]);
    }
};

// The scatter of `updates` into `data` that the operation asks for, or none when only shapes
// are worked out.
std::optional<Scatter> startScatter(OpContext& c, const Tensor& data, const Tensor& updates)
{
    const ScatterMode mode = scatterMode(c);
    Tensor& out = c.out(0, data.shape());
    if (c.shapeOnly()) return std::nullopt;
    std::vector<float> scratch;
    const float* p = floatsOf(data, scratch);
    std::optional<Scatter> scatter(std::in_place, Scatter{mode, out, std::vector<float>(p, p + data.numel()), {}, nullptr});
    // Set once the struct is in place, so that the pointer refers to its own scratch. Returning
    // the struct moves the vector at most, which keeps its buffer and so the pointer; a copy would
    // not.
    scatter->updates = floatsOf(updates, scatter->updateScratch);
    return scatter;
}

void scatterKernel(OpContext& c)
{
    const Tensor& data = c.in("data");
    const Tensor& indices = c.in("indices");
    const Tensor& updates = c.in("updates");
    const std::size_t axis = normalizeAxis(c.intParam("axis", 0), data.rank());
    const Shape expected = gatheredShape(data.shape(), indices.shape(), axis, 0);
    c.require(updates.shape() == expected, "scatter updates must have shape " + shapeText(expected));
    auto scatter = startScatter(c, data, updates);
    if (!scatter) return;
    std::vector<std::int32_t> si;
    const std::int32_t* idx = intsOf(indices, si);
    const AxisSplit s = splitAt(data.shape(), axis);
    const std::int64_t M = indices.numel();
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t m = 0; m < M; ++m) {
            const std::int64_t i = checkedIndex(c, idx[m], s.size);
            for (std::int64_t q = 0; q < s.inner; ++q) scatter->combine((o * s.size + i) * s.inner + q, (o * M + m) * s.inner + q);
        }
    }
    scatter->finish();
}

// The reverse of gather_along_axis: the same walk over the indices, but the selected element is
// the one written and the position names the update.
void scatterAlongAxisKernel(OpContext& c)
{
    const Tensor& data = c.in("data");
    const Tensor& indices = c.in("indices");
    const Tensor& updates = c.in("updates");
    const std::size_t axis = normalizeAxis(c.intParam("axis", 0), data.rank());
    c.require(indices.rank() == data.rank() && updates.shape() == indices.shape(),
              "scatter_along_axis needs indices and updates of one shape");
    requireAlongAxis(c, data, indices, axis, "scatter_along_axis indices differ from data outside the axis");
    auto scatter = startScatter(c, data, updates);
    if (!scatter) return;
    forEachAlongAxis(c, indices, axis, data.dim(axis), [&](std::int64_t pos, std::int64_t dst) { scatter->combine(dst, pos); });
    scatter->finish();
}

// Offsets of the slices that index tuples [..., K] select, and the slice size.
std::vector<std::int64_t> ndOffsets(const OpContext& c, const Tensor& x, const Tensor& indices, std::int64_t& sliceSize)
{
    c.require(indices.rank() >= 1, "indices need rank >= 1");
    const auto K = static_cast<std::size_t>(indices.shape().back());
    c.require(K <= x.rank(), "index tuples are longer than the rank");
    // With x {3, 4, 5} the strides are 20, 5 and 1; the tuple (2, 1) gives offset 2 * 20 + 1 * 5 =
    // 45 and a slice of 5 elements.
    const Shape strides = contiguousStrides(x.shape());
    sliceSize = 1;
    for (std::size_t d = K; d < x.rank(); ++d) sliceSize *= x.dim(d);
    std::vector<std::int32_t> si;
    const std::int32_t* idx = intsOf(indices, si);
    const std::int64_t tuples = K == 0 ? indices.numel() : indices.numel() / static_cast<std::int64_t>(K);
    std::vector<std::int64_t> offsets;
    for (std::int64_t t = 0; t < tuples; ++t) {
        std::int64_t offset = 0;
        for (std::size_t k = 0; k < K; ++k)
            offset += checkedIndex(c, idx[t * static_cast<std::int64_t>(K) + static_cast<std::int64_t>(k)], x.dim(k)) * strides[k];
        offsets.push_back(offset);
    }
    return offsets;
}

// Copies one slice per index tuple, in the order of the tuples, so slice t lands at t times the
// slice size.
void gatherNdKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const Tensor& indices = c.in("indices");
    c.require(c.intParam("batch_dims", 0) == 0, "gather_nd with batch_dims is not supported");
    // Must come before gatheredNdShape, which reads the last dimension and steps that far into the
    // shape of x.
    c.require(indices.rank() >= 1 && indices.shape().back() <= static_cast<std::int64_t>(x.rank()),
              "gather_nd index tuples are longer than the rank");
    Tensor& out = c.out(0, gatheredNdShape(x.shape(), indices.shape()));
    if (c.shapeOnly()) return;
    std::int64_t slice = 1;
    const auto offsets = ndOffsets(c, x, indices, slice);
    for (std::size_t t = 0; t < offsets.size(); ++t) {
        const auto dst = static_cast<std::int64_t>(t) * slice;
        if (x.kind() == StorageKind::f32) std::copy(x.f() + offsets[t], x.f() + offsets[t] + slice, out.f() + dst);
        else std::copy(x.i() + offsets[t], x.i() + offsets[t] + slice, out.i() + dst);
    }
}

// Applies updates slice by slice at the offsets that gather_nd would read, so tuples that repeat
// combine in order.
void scatterNdKernel(OpContext& c)
{
    const Tensor& data = c.in("data");
    const Tensor& indices = c.in("indices");
    const Tensor& updates = c.in("updates");
    c.require(indices.rank() >= 1 && indices.shape().back() <= static_cast<std::int64_t>(data.rank()),
              "scatter_nd index tuples are longer than the rank");
    const Shape expected = gatheredNdShape(data.shape(), indices.shape());
    c.require(updates.shape() == expected, "scatter_nd updates must have shape " + shapeText(expected));
    auto scatter = startScatter(c, data, updates);
    if (!scatter) return;
    std::int64_t slice = 1;
    const auto offsets = ndOffsets(c, data, indices, slice);
    for (std::size_t t = 0; t < offsets.size(); ++t) {
        for (std::int64_t k = 0; k < slice; ++k) scatter->combine(offsets[t] + k, static_cast<std::int64_t>(t) * slice + k);
    }
    scatter->finish();
}

// Inserts a new dimension of one_hot_vector_size at `axis`. An index outside 0 to size - 1 is not
// an error here: it matches no k, and its line holds off_value throughout.
void oneHotKernel(OpContext& c)
{
    const Tensor& indices = c.in("indices");
    const std::int64_t size = c.intParam("one_hot_vector_size");
    c.require(size >= 0, "one_hot_vector_size must not be negative");
    const auto rank = static_cast<std::int64_t>(indices.rank());
    std::int64_t axis = c.intParam("axis", -1);
    // The result has one dimension more than the indices, so rank + 1 places are open to it. For
    // indices {2, 3} an axis of -1 becomes 2, and with size 4 the shape is {2, 3, 4}.
    c.require(axis >= -(rank + 1) && axis <= rank, "one_hot axis out of range");
    if (axis < 0) axis += rank + 1;
    const double on = c.floatParam("on_value", 1.0);
    const double off = c.floatParam("off_value", 0.0);
    Shape shape = indices.shape();
    shape.insert(shape.begin() + axis, size);
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    std::vector<std::int32_t> si;
    const std::int32_t* idx = intsOf(indices, si);
    const AxisSplit s = splitAt(shape, static_cast<std::size_t>(axis));
    for (std::int64_t o = 0; o < s.outer; ++o) {
        for (std::int64_t k = 0; k < s.size; ++k) {
            for (std::int64_t i = 0; i < s.inner; ++i) {
                // Leaving k out of the position gives the index's place in `indices`, which has no
                // dimension at the axis.
                const bool hot = idx[o * s.inner + i] == k;
                const std::int64_t pos = (o * s.size + k) * s.inner + i;
                if (out.kind() == StorageKind::f32) out.f()[pos] = static_cast<float>(hot ? on : off);
                else out.i()[pos] = saturateToInt32(hot ? on : off);
            }
        }
    }
}

// Writes the complete order that topk would cut to k entries, with the same treatment of equal
// values. Positions count along the axis, from 0 in each line.
void argsortKernel(OpContext& c)
{
    const Tensor& x = c.in("x");
    const std::size_t axis = normalizeAxis(c.intParam("axis", -1), x.rank());
    const bool ascending = c.boolParam("ascending", false);
    Tensor& out = c.out(0, x.shape());
    c.require(out.kind() == StorageKind::i32, "argsort results are integers");
    if (c.shapeOnly()) return;
    std::vector<float> sx;
    const float* xp = floatsOf(x, sx);
    const AxisSplit s = splitAt(x.shape(), axis);
    forEachSortedLine(xp, s, ascending, [&](std::int64_t o, std::int64_t i, const std::vector<std::int64_t>& order) {
        for (std::int64_t r = 0; r < s.size; ++r)
            out.i()[(o * s.size + r) * s.inner + i] = static_cast<std::int32_t>(order[static_cast<std::size_t>(r)]);
    });
}

} // namespace

// The kernels have internal linkage, so this table is how code elsewhere reaches them. An entry
// already present for one of these kinds is replaced.
void registerIndexingOps(OpTable& t)
{
    t[OpKind::sliceByIndex] = sliceByIndexKernel;
    t[OpKind::sliceBySize] = sliceBySizeKernel;
    t[OpKind::sliceUpdate] = sliceUpdateKernel;
    t[OpKind::gather] = gatherKernel;
    t[OpKind::gatherAlongAxis] = gatherAlongAxisKernel;
    t[OpKind::bandPart] = bandPartKernel;
    t[OpKind::topk] = topkKernel;
    t[OpKind::cumsum] = cumsumKernel;
    t[OpKind::scatter] = scatterKernel;
    t[OpKind::scatterAlongAxis] = scatterAlongAxisKernel;
    t[OpKind::scatterNd] = scatterNdKernel;
    t[OpKind::gatherNd] = gatherNdKernel;
    t[OpKind::oneHot] = oneHotKernel;
    t[OpKind::argsort] = argsortKernel;
}

} // namespace platform::coreml::runtime
