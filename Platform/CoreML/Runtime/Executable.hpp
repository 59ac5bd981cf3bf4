#pragma once

#include "Platform/CoreML/Runtime/BufferPool.hpp"
#include "Platform/CoreML/Runtime/CachePlan.hpp"
#include "Platform/CoreML/Runtime/Graph.hpp"
#include "Platform/CoreML/Runtime/GraphBuilder.hpp"
#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/Passes/Passes.hpp"
#include "Platform/CoreML/Runtime/Program.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::coreml::runtime {

// A program function compiled into a graph of kernels over numbered value slots (see Graph and
// the load-time passes).
//
// Its program does not change once built, and any number of threads may run it at once. It
// keeps memory from one prediction to the next, each part behind a lock of its own:
// - the spare slots: the slot array of the last prediction that finished, its constants in
//   place and its computed values emptied, which the next prediction takes over instead of
//   copying the constants (a decoder's thousands of them); a prediction that starts while
//   another holds them copies the constants;
// - the memo: the results of operations whose inputs did not change (see CachePlan) and the
//   copies of inputs they were compared with, of the last prediction that finished; the next
//   one reuses results while its inputs are equal and replaces the memo when it ends (a
//   decoder's cross-attention keys and values, as half-precision bits, and its encoder output);
// - the buffer pool: large intermediate buffers, handed back when their last holder lets go
//   (also after they left a prediction as outputs), up to BufferPool::kMaximumCachedBytes idle.
class Executable {
public:
    // What to compile (see GraphBuilder::Options), and how.
    struct Options : GraphBuilder::Options {
        // Load-time passes left out: rewrites (see isOptional), which give the same results as
        // the separate operations, left out only to compare against those.
        std::set<Pass> skip;
    };

    using Port = runtime::Port;

    // Throws RuntimeError for any fault of the program or its weights.
    static std::shared_ptr<const Executable> build(const Program& program, const Options& options);

    [[nodiscard]] const std::vector<Port>& inputs() const noexcept { return inputs_; }
    [[nodiscard]] const std::vector<Port>& states() const noexcept { return states_; }
    [[nodiscard]] const std::vector<Port>& outputs() const noexcept { return outputs_; }
    [[nodiscard]] std::size_t nodeCount() const noexcept { return nodes_.size(); }
    // Where a prediction's large buffers come from (also for converting its inputs).
    [[nodiscard]] BufferPool* bufferPool() const noexcept { return pool_.get(); }

    // Runs the function. Inputs must already have the declared element kinds; shapes are
    // checked here. Throws RuntimeError (featureType,
    // predictionFailed), and platform::CancellationError between operations once `stop` is requested.
    [[nodiscard]] std::map<std::string, Tensor> run(const std::map<std::string, Tensor>& inputs, StateStore* states,
                                                    std::stop_token stop = {}) const;

private:
    // Results of operations that read only inputs which stayed the same between predictions
    // (a decoder's encoder output across the tokens of a window): kept from one prediction and
    // reused by the next while those inputs are unchanged.
    struct Memo {
        // Copies of the inputs for the next comparison (empty where none was kept).
        std::vector<Tensor> inputs;
        // While a prediction runs: its own input tensors (possibly the caller's arrays).
        std::vector<Tensor> current;
        // Per node: its results when they were kept, else empty.
        std::vector<std::vector<Tensor>> results;
    };

    // Which inputs equal the previous prediction's, each compared when an operation first asks
    // (a decoder's encoder output: at its first product, once the worker threads that share the
    // comparison are awake, instead of at the start of the step).
    class Comparison {
    public:
        // `current`: this prediction's input tensors, alive while it is asked.
        Comparison(const Memo* previous, const std::vector<Tensor>& current);
        // The unchanged ones among `inputs` (a bit per input).
        std::uint64_t unchanged(std::uint64_t inputs);
        // The ones among `inputs` the next prediction can compare with this one's: the unchanged
        // ones, and changed ones that some input set of `heavyInputs` (CachePlan) could find
        // unchanged then, which are copied for that comparison.
        std::uint64_t recorded(std::uint64_t inputs, const std::vector<std::uint64_t>& heavyInputs);

    private:
        const Memo* previous_;
        const std::vector<Tensor>& current_;
        std::uint64_t unchanged_ = 0;
        std::uint64_t pending_ = 0;
        // Changed inputs whose copying recorded() has decided (asked for at most operations), and
        // those of them that are copied.
        std::uint64_t decided_ = 0;
        std::uint64_t copied_ = 0;
    };

    explicit Executable(Graph graph);
    void execute(std::vector<Tensor>& slots, StateStore* states, const std::stop_token& stop, const Memo* reuse = nullptr,
                 Comparison* comparison = nullptr, Memo* keep = nullptr) const;

    std::filesystem::path programFile_;
    std::vector<Port> inputs_;
    std::vector<Port> states_;
    std::vector<Port> outputs_;
    std::vector<int> inputSlots_;
    std::vector<int> outputSlots_;
    // Per slot: the constants, empty elsewhere.
    std::vector<Tensor> initialSlots_;
    // Slots that are not constants, emptied when a prediction hands its slots back.
    std::vector<int> variableSlots_;
    mutable std::mutex spareMutex_;
    mutable std::vector<Tensor> spareSlots_;
    std::vector<Node> nodes_;
    std::shared_ptr<BufferPool> pool_ = BufferPool::make();
    CachePlan caching_;
    mutable std::mutex memoMutex_;
    mutable std::shared_ptr<const Memo> memo_;
    // What the large buffers of one prediction may hold at once (RuntimeContext::memoryBudget
    // when the program was loaded).
    std::size_t memoryBudget_;
};

} // namespace platform::coreml::runtime
