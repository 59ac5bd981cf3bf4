/*
 * Expands compressed constants (affine, table, block-scaled, sparse, cast) into dense tensors,
 * quantizes and dequantizes tensors, and reads and writes a prediction's state. The tensor kernels
 * share one order: fetch operands, check them, claim the output with its shape, return if only
 * shapes are wanted, then compute the elements. A check placed before that return therefore also
 * guards the shape pass, and one placed after it runs only when values are computed. Per-block
 * parameters are located through BlockIndexer, per-axis ones by splitting the shape at the axis.
 * The kernels are reached through the operation table that the two register functions fill.
 */
#include "Platform/CoreML/Runtime/BlobFile.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace platform::coreml::runtime {

namespace {

using namespace kernels;

// Rejects a shape without a valid element count, so callers can size buffers from
// elementCount(shape) afterwards.
Shape shapeParam(const OpContext& c, const char* name)
{
    const auto dims = c.intsParam(name);
    const Shape shape(dims.begin(), dims.end());
    c.require(checkedElementCount(shape).has_value(), std::string(name) + " is not a valid shape");
    return shape;
}

// Index of the per-block parameter element for data position `flat`: for each dimension
// the data index divided by the block size D_d / P_d.
struct BlockIndexer {
    Shape dataStrides;
    Shape paramStrides;
    // Data elements per parameter along each dimension: data [4, 6] with parameters [2, 3] gives
    // [2, 2].
    Shape blockSizes;
    Shape dataShape;

    BlockIndexer(const OpContext& c, const Shape& data, const Shape& param)
        : dataStrides(contiguousStrides(data)),
          paramStrides(contiguousStrides(param)),
          dataShape(data)
    {
        // Has to come before the loop, which indexes param by the dimensions of data.
        c.require(param.size() == data.size(), "block parameters need the rank of the data");
        for (std::size_t d = 0; d < data.size(); ++d) {
            // A positive param[d] keeps the remainder defined, and exact division keeps every
            // block index below param[d].
            c.require(param[d] > 0 && data[d] % param[d] == 0,
                      "block parameter shape " + shapeText(param) + " does not divide " + shapeText(data));
            blockSizes.push_back(data[d] / param[d]);
        }
    }
    // Recovers each coordinate from the flat position, then sums block index times parameter
    // stride. With data [4, 6] and parameters [2, 3], position 15 is row 2, column 3, so block (1,
    // 1) and element 1 * 3 + 1 = 4.
    [[nodiscard]] std::int64_t operator()(std::int64_t flat) const
    {
        std::int64_t p = 0;
        for (std::size_t d = 0; d < dataShape.size(); ++d) {
            const std::int64_t i = (flat / dataStrides[d]) % dataShape[d];
            p += (i / blockSizes[d]) * paramStrides[d];
        }
        return p;
    }
};

// Computes scale * (q - zero), where scale and zero point may each be a single value or one per
// axis entry, independently of each other.
void affineDequantizeKernel(OpContext& c)
{
    const Tensor& q = c.in("quantized_data");
    const Tensor& zero = c.in("zero_point");
    const Tensor& scale = c.in("scale");
    c.require(scale.numel() >= 1, "scale needs at least one value");
    Tensor& out = c.out(0, q.shape());
    c.require(out.kind() == StorageKind::f32, "dequantized results are floating point");
    if (c.shapeOnly()) return;
    const std::int64_t n = q.numel();
    // Declared at this level because the pointers from floatsOf may point into these vectors and
    // must stay valid through the loops.
    std::vector<float> sq, sz, ss;
    const float* qp = floatsOf(q, sq);
    const float* zp = floatsOf(zero, sz);
    const float* sp = floatsOf(scale, ss);
    // Single parameters need no axis, so it is neither read nor checked on this path. An empty
    // zero_point counts as 0.
    if (zero.numel() <= 1 && scale.numel() <= 1) {
        const float z = zero.numel() == 1 ? zp[0] : 0.0f;
        const float s = sp[0];
        for (std::int64_t k = 0; k < n; ++k) out.f()[k] = s * (qp[k] - z);
        return;
    }
    const std::size_t axis = normalizeAxis(c.intParam("axis", 0), q.rank());
    const AxisSplit split = splitAt(q.shape(), axis);
    c.require(zero.numel() <= 1 || zero.numel() == split.size, "zero_point must be a scalar or one value per axis entry");
    c.require(scale.numel() <= 1 || scale.numel() == split.size, "scale must be a scalar or one value per axis entry");
    // Visits the tensor as outer * size * inner, so the parameters change only once per inner run.
    // For shape [2, 3, 4] and axis 1, o = 1 and a = 2 give base (1 * 3 + 2) * 4 = 20, covering
    // elements 20 to 23.
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t a = 0; a < split.size; ++a) {
            const float z = zero.numel() == 0 ? 0.0f : zp[zero.numel() == 1 ? 0 : a];
            const float s = sp[scale.numel() == 1 ? 0 : a];
            const std::int64_t base = (o * split.size + a) * split.inner;
            for (std::int64_t i = 0; i < split.inner; ++i) out.f()[base + i] = s * (qp[base + i] - z);
        }
    }
}

// Calls apply(index, scale, zeroPoint) for every element of input, with one
// scale and zero point for the whole tensor or one per index along "axis".
template <typename Apply>
void forEachAffineElement(OpContext& c, const Tensor& input, const std::string& op, Apply apply)
{
    // The callers check beforehand that scale is not empty, since the single-value path reads
    // sp[0].
    const Tensor& scale = c.in("scale");
    std::vector<float> ss, sz;
    const float* sp = floatsOf(scale, ss);
    const float* zp = c.has("zero_point") ? floatsOf(c.in("zero_point"), sz) : nullptr;
    const std::int64_t zn = c.has("zero_point") ? c.in("zero_point").numel() : 0;
    if (scale.numel() == 1 && zn <= 1) {
        const float z = zp != nullptr ? zp[0] : 0.0f;
        for (std::int64_t k = 0; k < input.numel(); ++k) apply(k, sp[0], z);
        return;
    }
    const std::size_t axis = normalizeAxis(c.intParam("axis"), input.rank());
    const AxisSplit split = splitAt(input.shape(), axis);
    // Here scale must have one value per axis entry, so sp[a] needs no single-value case; only the
    // zero point may still be one value for all entries.
    c.require(scale.numel() == split.size && (zn <= 1 || zn == split.size), op + " parameters do not fit the axis");
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t a = 0; a < split.size; ++a) {
            const float z = zp == nullptr ? 0.0f : zp[zn == 1 ? 0 : a];
            const std::int64_t base = (o * split.size + a) * split.inner;
            for (std::int64_t i = 0; i < split.inner; ++i) apply(base + i, sp[a], z);
        }
    }
}

void dequantizeKernel(OpContext& c)
{
    const Tensor& input = c.in("input");
    const Tensor& scale = c.in("scale");
    c.require(scale.numel() >= 1, "scale needs at least one value");
    Tensor& out = c.out(0, input.shape());
    if (c.shapeOnly()) return;
    std::vector<float> si;
    const float* ip = floatsOf(input, si);
    forEachAffineElement(c, input, "dequantize", [&](std::int64_t k, float s, float z) { out.f()[k] = s * (ip[k] - z); });
}

// The presence of "shape" selects the form: with it the indices are a packed bit stream over one
// table, without it they are one element per index and each group has its own table, whose entries
// may be vectors.
void lutToDenseKernel(OpContext& c)
{
    const Tensor& indices = c.in("indices");
    const Tensor& lut = c.in("lut");
    if (c.has("shape")) {
        // Packed n-bit indices into a single table.
        const Shape shape = shapeParam(c, "shape");
        const std::int64_t entries = lut.numel();
        // A power of two makes the index width exact (16 entries, 4 bits). Every n-bit pattern is
        // then a valid entry, which is why the lookup below has no range check.
        c.require(lut.rank() == 1 && entries >= 2 && std::has_single_bit(static_cast<std::uint64_t>(entries)) && entries <= 256,
                  "lut must hold 2^n entries, n in 1..8");
        const int bits = std::countr_zero(static_cast<std::uint64_t>(entries));
        const std::int64_t n = elementCount(shape);
        // Rounds up to whole bytes: 10 indices of 3 bits take 30 bits, and (30 + 7) / 8 = 4 bytes.
        c.require(indices.numel() == (n * bits + 7) / 8, "packed indices do not match the shape");
        Tensor& out = c.out(0, shape);
        if (c.shapeOnly()) return;
        // One zero byte more than the data, so reading the byte after the last packed one would
        // still stay inside the vector.
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(indices.numel()) + 1, 0);
        for (std::int64_t k = 0; k < indices.numel(); ++k) packed[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(indices.i()[k]);
        std::vector<std::int32_t> unpacked(static_cast<std::size_t>(n));
        unpackSubByte(packed.data(), unpacked.size(), bits, false, unpacked.data());
        std::vector<float> sl;
        const float* table = floatsOf(lut, sl);
        for (std::int64_t k = 0; k < n; ++k) out.f()[k] = table[unpacked[static_cast<std::size_t>(k)]];
        return;
    }
    // Per-group tables: lut [g_0 .. g_{K-1}, 2^n, VEC].
    const std::size_t rank = indices.rank();
    // Must hold before lut.dim(rank) and lut.dim(rank + 1) are read and the group dimensions are
    // copied.
    c.require(lut.rank() == rank + 2, "lut must have the rank of the indices plus two");
    const std::int64_t entries = lut.dim(rank);
    const std::int64_t vec = lut.dim(rank + 1);
    Shape groups(lut.shape().begin(), lut.shape().begin() + static_cast<std::ptrdiff_t>(rank));
    Shape shape = indices.shape();
    std::size_t vectorAxis = 0;
    // With scalar entries the output keeps the shape of the indices and vector_axis is not read.
    // With vectors of 4 on axis 0, indices [2, 3] give an output of [8, 3].
    if (vec > 1) {
        vectorAxis = normalizeAxis(c.intParam("vector_axis"), rank);
        shape[vectorAxis] *= vec;
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    const BlockIndexer group(c, indices.shape(), groups);
    std::vector<float> sl;
    const float* table = floatsOf(lut, sl);
    const Shape inStrides = contiguousStrides(indices.shape());
    const Shape outStrides = contiguousStrides(shape);
    for (std::int64_t p = 0; p < indices.numel(); ++p) {
        const std::int64_t entry = indices.i()[p];
        // Unpacked indices are not bounded by a bit width, so each is checked before it selects a
        // place in the table.
        c.require(entry >= 0 && entry < entries, "lut index out of range");
        // Tables lie one after the other, entries * vec values each: with 4 entries of 3 values,
        // entry 2 of group 1 starts at (1 * 4 + 2) * 3 = 18.
        const float* values = table + (group(p) * entries + entry) * vec;
        std::int64_t o = 0;
        // Finds where the vector's first value goes. For indices [2, 3] and vectors of 4 on axis
        // 0, p = 4 is (1, 1); the row becomes 4, so o = 4 * 3 + 1 = 13 and the values land at 13,
        // 16, 19 and 22.
        for (std::size_t d = 0; d < rank; ++d) {
            std::int64_t i = (p / inStrides[d]) % indices.dim(d);
            if (vec > 1 && d == vectorAxis) i *= vec;
            o += i * outStrides[d];
        }
        for (std::int64_t v = 0; v < vec; ++v) out.f()[o + v * (vec > 1 ? outStrides[vectorAxis] : 0)] = values[v];
    }
}

void blockwiseShiftScaleKernel(OpContext& c)
{
    const Tensor& data = c.in("data");
    const Tensor& scale = c.in("scale");
    Tensor& out = c.out(0, data.shape());
    c.require(out.kind() == StorageKind::f32, "dequantized results are floating point");
    // Built before the shape-only return, so block shapes that do not divide the data already fail
    // in the shape pass.
    const BlockIndexer block(c, data.shape(), scale.shape());
    const Tensor* offset = c.has("offset") ? &c.in("offset") : nullptr;
    // One block index serves both scale and offset, which holds only while their shapes are equal.
    if (offset != nullptr) c.require(offset->shape() == scale.shape(), "offset needs the shape of scale");
    if (c.shapeOnly()) return;
    std::vector<float> sd, ss, so;
    const float* dp = floatsOf(data, sd);
    const float* sp = floatsOf(scale, ss);
    const float* op = offset != nullptr ? floatsOf(*offset, so) : nullptr;
    for (std::int64_t k = 0; k < data.numel(); ++k) {
        const std::int64_t b = block(k);
        out.f()[k] = sp[b] * (dp[k] - (op != nullptr ? op[b] : 0.0f));
    }
}

// Walks the mask in row-major order and takes the next value at each set position: mask 0 1 1 0
// with values 5 7 gives 0 5 7 0.
void sparseToDenseKernel(OpContext& c)
{
    const Tensor& values = c.in("nonzero_data");
    const Tensor& mask = c.in("mask");
    Shape shape;
    std::vector<std::int32_t> bits;
    if (c.has("shape")) {
        shape = shapeParam(c, "shape");
        const std::int64_t n = elementCount(shape);
        c.require(mask.numel() == (n + 7) / 8, "packed mask does not match the shape");
        if (!c.shapeOnly()) {
            std::vector<std::uint8_t> packed(static_cast<std::size_t>(mask.numel()) + 1, 0);
            for (std::int64_t k = 0; k < mask.numel(); ++k) packed[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(mask.i()[k]);
            bits.resize(static_cast<std::size_t>(n));
            unpackSubByte(packed.data(), bits.size(), 1, false, bits.data());
        }
    } else {
        shape = mask.shape();
        // An unpacked mask is taken as it is; any element other than 0 counts as set.
        if (!c.shapeOnly()) bits.assign(mask.i(), mask.i() + mask.numel());
    }
    Tensor& out = c.out(0, shape);
    if (c.shapeOnly()) return;
    std::vector<float> sv;
    const float* vp = floatsOf(values, sv);
    std::int64_t next = 0;
    for (std::size_t k = 0; k < bits.size(); ++k) {
        if (bits[k] != 0) {
            // Checked before each read, because the number of set bits is not known until the mask
            // has been walked.
            c.require(next < values.numel(), "mask has more set bits than there are values");
            out.f()[k] = vp[next++];
        } else {
            out.f()[k] = 0.0f;
        }
    }
}

void constexprCastKernel(OpContext& c)
{
    const Tensor& source = c.in("source_val");
    Tensor& out = c.out(0, source.shape());
    if (c.shapeOnly()) return;
    std::vector<float> s;
    const float* p = floatsOf(source, s);
    // The storage kind is tested after the shape-only return, so a non-float result type fails
    // only when values are computed.
    if (out.kind() == StorageKind::f32) std::copy(p, p + source.numel(), out.f());
    else c.fail("constexpr_cast to a non-float type");
}

void quantizeKernel(OpContext& c)
{
    const Tensor& input = c.in("input");
    const Tensor& scale = c.in("scale");
    c.require(scale.numel() >= 1, "scale needs at least one value");
    const std::string target = c.stringParam("output_dtype");
    c.require(target == "int8" || target == "uint8", "quantize produces int8 or uint8");
    const DataType type = target == "int8" ? DataType::int8 : DataType::uint8;
    // The clamping limits follow output_dtype while the output is created with the declared type,
    // so the two must agree.
    c.require(c.outputType(0) == type, "quantize result type differs from output_dtype");
    Tensor& out = c.out(0, input.shape());
    if (c.shapeOnly()) return;
    std::vector<float> si;
    const float* ip = floatsOf(input, si);
    const auto lo = static_cast<float>(minValue(type));
    const auto hi = static_cast<float>(maxValue(type));
    forEachAffineElement(c, input, "quantize", [&](std::int64_t k, float s, float z) {
        // Rounds after adding the zero point, with ties to even in the default rounding mode: 1.25
        // / 0.5 + 0 = 2.5 becomes 2. Clamping while still in float brings large quotients into
        // range before the integer conversion: 100 / 0.5 = 200 becomes 127 for int8.
        out.i()[k] = static_cast<std::int32_t>(std::clamp(std::nearbyint(ip[k] / s + z), lo, hi));
    });
}

// The output takes both shape and contents from the stored value, so there is no c.out call and no
// shape-only exit.
void readStateKernel(OpContext& c)
{
    c.require(c.states() != nullptr, "no state was given to the prediction");
    const Tensor value = c.states()->read(c.variable("input"));
    c.setOutput(0, value);
}

// Has no output; its whole effect is on the state store, so its order relative to reads of the
// same variable matters.
void writeStateKernel(OpContext& c)
{
    c.require(c.states() != nullptr, "no state was given to the prediction");
    c.states()->write(c.variable("input"), c.in("data"));
}

} // namespace

void registerConstexprOps(OpTable& t)
{
    t[OpKind::constexprAffineDequantize] = affineDequantizeKernel;
    t[OpKind::constexprLutToDense] = lutToDenseKernel;
    t[OpKind::constexprBlockwiseShiftScale] = blockwiseShiftScaleKernel;
    t[OpKind::constexprSparseToDense] = sparseToDenseKernel;
    t[OpKind::constexprCast] = constexprCastKernel;
    t[OpKind::dequantize] = dequantizeKernel;
    t[OpKind::quantize] = quantizeKernel;
}

void registerStateOps(OpTable& t)
{
    t[OpKind::readState] = readStateKernel;
    t[OpKind::writeState] = writeStateKernel;
}

} // namespace platform::coreml::runtime
