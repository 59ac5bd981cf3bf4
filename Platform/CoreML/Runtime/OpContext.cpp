/*
 * Each operation runs through a context that links a node's named inputs and declared results to
 * tensors in a shared slot vector. runNode builds the context, calls the kernel registered for the
 * node's kind, then applies the epilogues the kernel did not take. Kernels read inputs and
 * parameters by name and create results with out() or setOutput(), which check the shape against
 * the declaration before touching the slot. The phase decides whether values are computed at all
 * and how an oversized load-time result is reported. Faults in the inputs or shapes are thrown as
 * OpError.
 */
#include "Platform/CoreML/Runtime/OpContext.hpp"

#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace platform::coreml::runtime {

std::optional<std::int64_t> checkedElementCount(const Shape& shape) noexcept
{
    std::int64_t n = 1;
    for (const auto d : shape) {
        if (d < 0) return std::nullopt;
        // Dividing before multiplying keeps n * d from overflowing. For [65536, 65536] the limit
        // divided by d is 65536, so the count of 2^32 is accepted; for [65536, 65537] the quotient
        // is 65535 and the shape is rejected. A zero size skips the division and makes the count
        // 0, but a later negative size is still rejected. An empty shape counts as 1, a scalar.
        if (d != 0 && n > kMaxElements / d) return std::nullopt;
        n *= d;
    }
    return n;
}

OpContext::OpContext(const Node& node, std::vector<Tensor>& slots, Phase phase, StateStore* states)
    : node_(node),
      slots_(slots),
      states_(states),
      phase_(phase)
{
    // Predict and fold leave shapeOnly_ false and compute real values; the check phase decides for
    // each node.
    if (phase == Phase::check) {
        // Small integer results (shapes, indices) are computed during the shape check so
        // that later shape arithmetic sees real values.
        bool compute = true;
        // One floating-point or non-tensor result is enough to make the whole node shape-only, as
        // the flag covers all its results.
        for (const auto& type : node.outputTypes) {
            if (!type.isTensor() || storageKind(type.dataType) == StorageKind::f32) compute = false;
        }
        for (const auto& input : node.inputs) {
            for (const int slot : input.slots) {
                const Tensor& t = slots[static_cast<std::size_t>(slot)];
                // Every input must already hold values and have at most 4096 elements. A node
                // without inputs passes this test.
                if (!t.hasData() || t.numel() > 4096) compute = false;
            }
        }
        shapeOnly_ = !compute;
    }
    if (phase == Phase::shapes) shapeOnly_ = true;
}

void OpContext::runPart(const Node& part) const
{
    // Unlike runNode, this does not call finishResults, so an epilogue on the part is applied only
    // if the part's kernel does so itself.
    OpContext context(part, slots_, phase_, states_);
    opTable()[part.kind](context);
}

const Node::Input* OpContext::find(std::string_view name) const noexcept
{
    // A linear search in node order; the first input with the name wins.
    for (const auto& input : node_.inputs) {
        if (input.name == name) return &input;
    }
    return nullptr;
}

bool OpContext::has(std::string_view name) const noexcept { return find(name) != nullptr; }

const Tensor& OpContext::in(std::string_view name) const
{
    const auto* input = find(name);
    if (input == nullptr || input->slots.empty()) fail("missing input '" + std::string(name) + "'");
    // A tuple holding exactly one value is accepted as that value; longer tuples have to be read
    // with tuple().
    if (input->isTuple && input->slots.size() != 1) fail("input '" + std::string(name) + "' must be a single value");
    return slots_[static_cast<std::size_t>(input->slots[0])];
}

std::vector<const Tensor*> OpContext::tuple(std::string_view name) const
{
    const auto* input = find(name);
    if (input == nullptr) fail("missing input '" + std::string(name) + "'");
    std::vector<const Tensor*> out;
    // The pointers refer to elements of slots_, so they hold only while that vector is not
    // resized. An empty tuple gives an empty list.
    for (const int slot : input->slots) out.push_back(&slots_[static_cast<std::size_t>(slot)]);
    return out;
}

const std::string& OpContext::variable(std::string_view name) const
{
    const auto* input = find(name);
    if (input == nullptr || input->variables.empty()) fail("missing input '" + std::string(name) + "'");
    return input->variables[0];
}

std::int64_t OpContext::intParam(std::string_view name, std::optional<std::int64_t> fallback) const
{
    if (!has(name)) {
        if (!fallback) fail("missing input '" + std::string(name) + "'");
        return *fallback;
    }
    const Tensor& t = in(name);
    if (t.numel() != 1) fail("input '" + std::string(name) + "' must be a single integer");
    if (t.kind() == StorageKind::text) fail("input '" + std::string(name) + "' must be an integer");
    const double v = t.number(0);
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // It has to come before the cast, which is undefined for values that do not fit. A fraction is
    // cut towards zero, so 2.7 reads as 2.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) fail("input '" + std::string(name) + "' is out of range");
    return static_cast<std::int64_t>(v);
}

std::vector<std::int64_t> OpContext::intsParam(std::string_view name, std::optional<std::vector<std::int64_t>> fallback) const
{
    if (!has(name)) {
        if (!fallback) fail("missing input '" + std::string(name) + "'");
        return *fallback;
    }
    const Tensor& t = in(name);
    if (t.kind() == StorageKind::text) fail("input '" + std::string(name) + "' must hold integers");
    // A scalar passes as well as a vector. Floating-point storage gets the range test below
    // because it can hold NaN or values too large to convert.
    if (t.rank() > 1) fail("input '" + std::string(name) + "' must be a vector");
    if (t.kind() == StorageKind::f32) {
        for (std::int64_t k = 0; k < t.numel(); ++k) {
            const float v = t.f()[k];
            if (!(v >= -2147483648.0f && v <= 2147483647.0f)) fail("input '" + std::string(name) + "' is out of range");
        }
    }
    return t.toInt64s();
}

std::vector<bool> OpContext::boolsParam(std::string_view name, std::size_t count) const
{
    std::vector<bool> out(count, false);
    if (!has(name)) return out;
    const Tensor& t = in(name);
    if (t.kind() != StorageKind::i32) fail("input '" + std::string(name) + "' must hold booleans");
    // A single value is not spread over all entries: the count must match exactly. Only an absent
    // input yields all false.
    if (static_cast<std::size_t>(t.numel()) != count) {
        fail("input '" + std::string(name) + "' has " + std::to_string(t.numel()) + " entries, expected " + std::to_string(count));
    }
    for (std::size_t k = 0; k < count; ++k) out[k] = t.i()[k] != 0;
    return out;
}

bool OpContext::boolParam(std::string_view name, bool fallback) const
{
    if (!has(name)) return fallback;
    const Tensor& t = in(name);
    if (t.numel() != 1 || t.kind() == StorageKind::text) fail("input '" + std::string(name) + "' must be a single boolean");
    return t.number(0) != 0;
}

double OpContext::floatParam(std::string_view name, std::optional<double> fallback) const
{
    if (!has(name)) {
        if (!fallback) fail("missing input '" + std::string(name) + "'");
        return *fallback;
    }
    const Tensor& t = in(name);
    if (t.numel() != 1 || t.kind() == StorageKind::text) fail("input '" + std::string(name) + "' must be a single number");
    return t.number(0);
}

std::string OpContext::stringParam(std::string_view name, std::optional<std::string> fallback) const
{
    if (!has(name)) {
        if (!fallback) fail("missing input '" + std::string(name) + "'");
        return *fallback;
    }
    const Tensor& t = in(name);
    if (t.kind() != StorageKind::text || t.numel() != 1) fail("input '" + std::string(name) + "' must be a single string");
    return t.texts()[0];
}

DataType OpContext::outputType(std::size_t index) const
{
    if (index >= node_.outputTypes.size()) fail("operation has too few declared results");
    return node_.outputTypes[index].dataType;
}

// The tests run in a fixed order: declared index, element count, load-time limit, then declared
// dimensions. out() and setOutput() rely on it to validate index before they use it themselves.
void OpContext::checkShape(std::size_t index, const Shape& shape) const
{
    if (index >= node_.outputTypes.size()) fail("operation has too few declared results");
    const ValueType& declared = node_.outputTypes[index];
    const auto count = checkedElementCount(shape);
    if (!count) fail("result '" + node_.outputNames[index] + "' would be too large: " + shapeText(shape));
    // A shape-only run allocates no elements and so skips this limit. Folding signals that the
    // operation should wait for prediction; the shape check throws MissingData instead. The shapes
    // phase is shape-only and cannot get here.
    if (phase_ != Phase::predict && !shapeOnly_ && *count > kMaxLoadTimeElements) {
        if (phase_ == Phase::fold) throw DeferToPrediction();
        throw MissingData();
    }
    bool ok = declared.dims.size() == shape.size();
    for (std::size_t k = 0; ok && k < shape.size(); ++k) {
        // A declared dimension without a value matches any size: a declaration of [1, ?, 64]
        // accepts [1, 7, 64] but not [1, 7, 32]. Ranks must be equal.
        if (shape[k] < 0) ok = false;
        else if (declared.dims[k] && *declared.dims[k] != shape[k]) ok = false;
    }
    if (!ok) {
        fail("result '" + node_.outputNames[index] + "' has shape " + shapeText(shape) + ", declared " + declared.text());
    }
}

Tensor& OpContext::out(std::size_t index, const Shape& shape)
{
    checkShape(index, shape);
    Tensor& slot = slots_[static_cast<std::size_t>(node_.outputs[index])];
    const DataType type = node_.outputTypes[index].dataType;
    // The slot's old tensor is replaced only after the check, so a rejected shape allocates
    // nothing and leaves the slot as it was.
    slot = shapeOnly_ ? Tensor::shapeOnly(type, shape) : Tensor::allocate(type, shape);
    return slot;
}

void OpContext::setOutput(std::size_t index, Tensor value)
{
    checkShape(index, value.shape());
    const DataType type = node_.outputTypes[index].dataType;
    // The element kind must match because retyped() is then used to give the value its declared
    // type.
    if (storageKind(type) != value.kind()) fail("result '" + node_.outputNames[index] + "' has the wrong element kind");
    slots_[static_cast<std::size_t>(node_.outputs[index])] = value.retyped(type);
}

void OpContext::fail(const std::string& message) const { throw OpError(message); }

std::array<const Tensor*, Epilogue::kMaxAdditions> OpContext::addends(std::size_t index, std::size_t& count) const
{
    std::array<const Tensor*, Epilogue::kMaxAdditions> values{};
    count = 0;
    // The shape is read from the result's slot, so the kernel must have created the result first.
    const Shape& shape = slots_[static_cast<std::size_t>(node_.outputs.at(index))].shape();
    for (const auto& step : node_.epilogues.at(index).steps) {
        if (step.kind != Epilogue::Kind::add) continue;
        const Tensor& addend = input(static_cast<std::size_t>(step.input));
        // Broadcasting must leave the result's shape unchanged: on a [2, 3] result an addend of
        // [3] fits, while one of [4, 2, 3] would widen it and fails.
        if (addend.dtype() != outputType(index) || kernels::broadcastShapes(shape, addend.shape()) != shape) {
            fail("the addition after the " + std::string(node_.kind == OpKind::conv ? "convolution" : "product") +
                 " does not fit its shape " + shapeText(shape));
        }
        values.at(count++) = &addend;
    }
    return values;
}

BoundEpilogue OpContext::epilogue(std::size_t index, bool productScales)
{
    std::size_t count = 0;
    const auto values = addends(index, count);
    // Setting the bit makes finishResults skip this result; otherwise the epilogue would be
    // applied twice. The mask keeps the shift within the 64 bits of the word.
    taken_ |= std::uint64_t{1} << (index & 63);
    return BoundEpilogue(node_.epilogues[index], result(index), std::span(values.data(), count), productScales);
}

bool OpContext::takeRounding(std::size_t index)
{
    // On false nothing is marked, so a kernel that ignores the answer still gets its epilogue
    // applied by finishResults.
    if (!node_.epilogues.at(index).onlyRoundsToHalf()) return false;
    taken_ |= std::uint64_t{1} << (index & 63);
    return true;
}

void OpContext::finishResults()
{
    for (std::size_t k = 0; k < node_.outputs.size(); ++k) {
        const Epilogue& epilogue = node_.epilogues[k];
        if (took(k) || epilogue.empty()) continue;
        std::size_t count = 0;
        // The addends are collected before the test for data, so one that does not fit is reported
        // during a shape-only run too, where kernels return before binding an epilogue.
        const auto values = addends(k, count);
        Tensor& t = result(k);
        if (!t.hasData() || t.kind() != StorageKind::f32 || t.halfBits() != nullptr) continue;
        bool aliased = false;
        for (const auto& input : node_.inputs) {
            // The pass writes in place, so on a result sharing storage with an input it would
            // change values that other operations may still read.
            for (const int slot : input.slots) aliased = aliased || t.sharesStorage(slots_[static_cast<std::size_t>(slot)]);
        }
        if (aliased) continue;
        // The kernel has finished by now and can no longer use alpha() in its product, hence false
        // for productScales.
        BoundEpilogue(epilogue, t, std::span(values.data(), count), false).applyToAll(t.f(), t.numel());
    }
}

std::size_t normalizeAxis(std::int64_t axis, std::size_t rank)
{
    const auto r = static_cast<std::int64_t>(rank);
    // For rank 4 the valid range is -4 to 3, and -1 becomes 3. Rank 0 accepts no axis at all.
    if (axis < -r || axis >= r) {
        throw OpError("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    }
    return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

const OpTable& opTable()
{
    // Built on first use, and C++ guarantees that concurrent first calls initialise it once. A
    // kind that no family registers keeps a null kernel, so a new family needs its call added
    // here.
    static const OpTable table = [] {
        OpTable t;
        registerElementwiseOps(t);
        registerActivationOps(t);
        registerReductionOps(t);
        registerLinearAlgebraOps(t);
        registerConvolutionOps(t);
        registerNormalizationOps(t);
        registerShapeOps(t);
        registerIndexingOps(t);
        registerConstexprOps(t);
        registerStateOps(t);
        registerFusedElementwiseOps(t);
        registerCacheMergeOps(t);
        registerBlockedAttentionOps(t);
        return t;
    }();
    return table;
}

void runNode(const Node& node, std::vector<Tensor>& slots, OpContext::Phase phase, StateStore* states)
{
    OpContext context(node, slots, phase, states);
    opTable()[node.kind](context);
    // Reached only if the kernel returned normally; a throw leaves the results without their
    // epilogues.
    context.finishResults();
}

} // namespace platform::coreml::runtime
