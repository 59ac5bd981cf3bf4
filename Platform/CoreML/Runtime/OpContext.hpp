#pragma once

#include "Platform/CoreML/Runtime/BoundEpilogue.hpp"
#include "Platform/CoreML/Runtime/Node.hpp"
#include "Platform/CoreML/Runtime/OpKind.hpp"
#include "Platform/CoreML/Runtime/Program.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml::runtime {

// A fault of one operation (bad inputs, shapes that do not fit). The executable adds
// the operation, file and line.
class OpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Named tensors of a stateful prediction (key/value caches kept between predictions).
class StateStore {
public:
    virtual ~StateStore() = default;
    [[nodiscard]] virtual Tensor read(const std::string& name) const = 0;
    virtual void write(const std::string& name, const Tensor& value) = 0;
};

// Thrown when a result computed at load would be too large to keep as a constant; the
// operation then runs at prediction time instead.
struct DeferToPrediction : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "result too large to compute at load"; }
};

// Largest element count of any value; shapes beyond it are rejected.
inline constexpr std::int64_t kMaxElements = std::int64_t{1} << 32;
// Largest result computed at load (folded constants, shape-check values).
inline constexpr std::int64_t kMaxLoadTimeElements = std::int64_t{1} << 24;

// Element count of a shape, or absent when a size is negative or the count exceeds kMaxElements.
[[nodiscard]] std::optional<std::int64_t> checkedElementCount(const Shape& shape) noexcept;

class OpContext;
using Kernel = void (*)(OpContext&);

// What a kernel sees of its operation: named inputs, parameters with defaults, declared
// result types, and where to put its results.
class OpContext {
public:
    // When an operation runs: for a prediction, folded into a constant at load, or in the
    // load-time shape check; `shapes` is that check on shapes alone, for an operation whose
    // small integer results (computed in `check`) turn out too large to compute at load.
    enum class Phase { predict, fold, check, shapes };

    OpContext(const Node& node, std::vector<Tensor>& slots, Phase phase, StateStore* states);

    // Major iOS version of the function's opset (15 to 18, 26).
    [[nodiscard]] int iosVersion() const noexcept { return node_.iosVersion; }

    [[nodiscard]] bool has(std::string_view name) const noexcept;
    // Throws OpError when the input is missing.
    [[nodiscard]] const Tensor& in(std::string_view name) const;
    [[nodiscard]] std::vector<const Tensor*> tuple(std::string_view name) const;
    // The single value of input `index` in the node's order (operations made at load, whose
    // inputs have fixed places).
    [[nodiscard]] const Tensor& input(std::size_t index) const { return slots_[static_cast<std::size_t>(node_.inputs[index].slots[0])]; }
    // Variable name bound to an input (states are addressed by it).
    [[nodiscard]] const std::string& variable(std::string_view name) const;

    // Parameters: the input's values, or the default when the input is absent.
    [[nodiscard]] std::int64_t intParam(std::string_view name, std::optional<std::int64_t> fallback = std::nullopt) const;
    [[nodiscard]] std::vector<std::int64_t> intsParam(std::string_view name,
                                                      std::optional<std::vector<std::int64_t>> fallback = std::nullopt) const;
    [[nodiscard]] std::vector<bool> boolsParam(std::string_view name, std::size_t count) const; // default all false
    [[nodiscard]] bool boolParam(std::string_view name, bool fallback) const;
    [[nodiscard]] double floatParam(std::string_view name, std::optional<double> fallback = std::nullopt) const;
    [[nodiscard]] std::string stringParam(std::string_view name, std::optional<std::string> fallback = std::nullopt) const;

    [[nodiscard]] std::size_t outputCount() const noexcept { return node_.outputs.size(); }
    [[nodiscard]] DataType outputType(std::size_t index) const;
    // Allocates result `index` with the declared type (no elements in a shape-only run)
    // after checking the shape against the declaration.
    Tensor& out(std::size_t index, const Shape& shape);
    // Sets result `index` to an existing tensor (a view), with the same checks.
    void setOutput(std::size_t index, Tensor value);
    // Result `index` as the kernel left it.
    [[nodiscard]] Tensor& result(std::size_t index) { return slots_[static_cast<std::size_t>(node_.outputs.at(index))]; }

    // A result's epilogue (its rounding to half precision, operations taken in at load) is
    // applied after the kernel, in a pass over the whole result, unless the kernel applies it
    // itself while the values are in cache:
    // - by epilogue(index): BoundEpilogue::apply on each block of the result as it completes,
    //   and, when `productScales`, alpha() in its product; once the result exists, and not in
    //   a shape-only run;
    [[nodiscard]] BoundEpilogue epilogue(std::size_t index, bool productScales = true);
    // - or, for a kernel whose loops round each value as they make it, by takeRounding(index):
    //   true when the epilogue is the rounding to half precision alone, which the kernel then
    //   does itself.
    [[nodiscard]] bool takeRounding(std::size_t index);
    // Applies the epilogues the kernel did not take (runNode, after the kernel).
    void finishResults();

    // True while checking shapes at load: kernels return right after creating their results.
    [[nodiscard]] bool shapeOnly() const noexcept { return shapeOnly_; }
    [[nodiscard]] bool predicting() const noexcept { return phase_ == Phase::predict; }

    [[noreturn]] void fail(const std::string& message) const;
    // A literal message costs nothing when the condition holds; kernels on a decoder step's path
    // build composed messages only on failure (if (!condition) fail(...)).
    void require(bool condition, std::string_view message) const
    {
        if (!condition) fail(std::string(message));
    }

    [[nodiscard]] StateStore* states() const noexcept { return states_; }
    // Runs one operation of a group in this one's phase.
    void runPart(const Node& part) const;
    // What one operation of a group sees, for a kernel that does the group's work itself.
    [[nodiscard]] OpContext part(const Node& part) const { return OpContext(part, slots_, phase_, states_); }
    [[nodiscard]] const Node& node() const noexcept { return node_; }

private:
    const Node::Input* find(std::string_view name) const noexcept;
    void checkShape(std::size_t index, const Shape& shape) const;
    // The addends of result `index`'s epilogue, each checked to fit the result: the separate
    // addition would not have widened it.
    [[nodiscard]] std::array<const Tensor*, Epilogue::kMaxAdditions> addends(std::size_t index, std::size_t& count) const;
    [[nodiscard]] bool took(std::size_t index) const noexcept { return index < 64 && (taken_ >> index & 1) != 0; }

    const Node& node_;
    std::vector<Tensor>& slots_;
    StateStore* states_;
    Phase phase_;
    bool shapeOnly_ = false;
    // Results whose epilogue the kernel applies (bit k for result k).
    std::uint64_t taken_ = 0;
};

// The kernel of each operation kind, filled once by the families' registration functions.
class OpTable {
public:
    [[nodiscard]] Kernel& operator[](OpKind kind) noexcept { return kernels_[static_cast<std::size_t>(kind)]; }
    [[nodiscard]] Kernel operator[](OpKind kind) const noexcept { return kernels_[static_cast<std::size_t>(kind)]; }

private:
    std::array<Kernel, kOpKindCount> kernels_{};
};

// All operations the interpreter runs.
[[nodiscard]] const OpTable& opTable();

// Runs one operation in `phase`: its kernel, then the epilogues the kernel left to a pass of
// their own (not on results that are views of its inputs). Throws what the kernel throws.
void runNode(const Node& node, std::vector<Tensor>& slots, OpContext::Phase phase, StateStore* states);

// Normalises a possibly negative axis for a rank; throws OpError when out of range.
[[nodiscard]] std::size_t normalizeAxis(std::int64_t axis, std::size_t rank);

// Registration, one function per family.
void registerElementwiseOps(OpTable& table);
void registerActivationOps(OpTable& table);
void registerReductionOps(OpTable& table);
void registerLinearAlgebraOps(OpTable& table);
void registerConvolutionOps(OpTable& table);
void registerNormalizationOps(OpTable& table);
void registerShapeOps(OpTable& table);
void registerIndexingOps(OpTable& table);
void registerConstexprOps(OpTable& table);
void registerStateOps(OpTable& table);
void registerFusedElementwiseOps(OpTable& table);
void registerCacheMergeOps(OpTable& table);
void registerBlockedAttentionOps(OpTable& table);

} // namespace platform::coreml::runtime
