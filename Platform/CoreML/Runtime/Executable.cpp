#include "Platform/CoreML/Runtime/Executable.hpp"
#include "Platform/Foundation/CancellationError.hpp"

#include "Platform/CoreML/Runtime/GraphBuilder.hpp"
#include "Platform/CoreML/Runtime/OpenBlas.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/RuntimeContext.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

namespace platform::coreml::runtime {

namespace {

// Whether two byte ranges are equal, compared on all threads: a decoder's encoder output is
// compared with the previous step's at every step (2.3 MB, over 100 us on one core).
bool equalBytes(const std::byte* a, const std::byte* b, std::size_t size)
{
    constexpr std::int64_t kPiece = 64 << 10;
    const auto pieces = static_cast<std::int64_t>((size + kPiece - 1) / kPiece);
    std::atomic<bool> differ{false};
    parallelFor(pieces, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t p = first; p < last && !differ.load(std::memory_order_relaxed); ++p) {
            const auto begin = static_cast<std::size_t>(p * kPiece);
            if (std::memcmp(a + begin, b + begin, std::min<std::size_t>(kPiece, size - begin)) != 0)
                differ.store(true, std::memory_order_relaxed);
        }
    });
    return !differ.load();
}

// Smallest kept fp16 result stored as half-precision bits.
constexpr std::int64_t kHalfKeptElements = std::int64_t{1} << 16;

// The load-time passes in the order they run.
struct PassStep {
    Pass pass;
    void (*run)(Graph&);
};
constexpr PassStep kPasses[] = {
    {Pass::foldConstants, passes::foldConstants},
    {Pass::absorbScales, passes::absorbScales},
    {Pass::absorbMasksAndResiduals, passes::absorbMasksAndResiduals},
    {Pass::absorbSoftmaxAndGelu, passes::absorbSoftmaxAndGelu},
    {Pass::groupProjections, passes::groupProjections},
    {Pass::checkShapes, passes::checkShapes},
    {Pass::fuseElementwise, passes::fuseElementwise},
    {Pass::mergeCaches, passes::mergeCaches},
    {Pass::blockAttention, passes::blockAttention},
    {Pass::planLifetimes, passes::planLifetimes},
    {Pass::checkMemory, passes::checkMemory},
    {Pass::planResultCaching, passes::planResultCaching},
};

} // namespace

std::shared_ptr<const Executable> Executable::build(const Program& program, const Options& options)
{
    for (const Pass pass : options.skip) {
        if (!isOptional(pass)) throw std::invalid_argument("Executable::build: a required load-time pass cannot be skipped");
    }
    openblas::useSingleThreaded();
    Graph graph = GraphBuilder::build(program, options);
    for (const auto& step : kPasses) {
        if (options.skip.count(step.pass) != 0) continue;
        step.run(graph);
        graph.compact();
    }
    return std::shared_ptr<const Executable>(new Executable(std::move(graph)));
}

Executable::Executable(Graph graph)
    : programFile_(std::move(graph.programFile)),
      inputs_(std::move(graph.inputs)),
      states_(std::move(graph.states)),
      outputs_(std::move(graph.outputs)),
      inputSlots_(std::move(graph.inputSlots)),
      outputSlots_(std::move(graph.outputSlots)),
      initialSlots_(std::move(graph.values)),
      variableSlots_(std::move(graph.variableSlots)),
      nodes_(graph.takeNodes()),
      caching_(std::move(graph.caching)),
      memoryBudget_(RuntimeContext::instance().memoryBudget())
{
}

Executable::Comparison::Comparison(const Memo* previous, const std::vector<Tensor>& current) : previous_(previous), current_(current)
{
    for (std::size_t k = 0; previous != nullptr && k < current.size(); ++k) {
        // Compared with a private copy: the caller may refill the same buffer between predictions.
        const Tensor& now = current[k];
        const Tensor& before = previous->inputs[k];
        if (before.hasData() && before.shape() == now.shape() && before.kind() == now.kind()) pending_ |= std::uint64_t{1} << k;
    }
}

std::uint64_t Executable::Comparison::unchanged(std::uint64_t inputs)
{
    for (std::uint64_t ask = inputs & pending_; ask != 0; ask &= ask - 1) {
        const int k = std::countr_zero(ask);
        const auto a = previous_->inputs[static_cast<std::size_t>(k)].elementBytes();
        const auto b = current_[static_cast<std::size_t>(k)].elementBytes();
        if (a.size() == b.size() && equalBytes(a.data(), b.data(), a.size())) unchanged_ |= std::uint64_t{1} << k;
        pending_ &= ~(std::uint64_t{1} << k);
    }
    return unchanged_ & inputs;
}

std::uint64_t Executable::Comparison::recorded(std::uint64_t inputs, const std::vector<std::uint64_t>& heavyInputs)
{
    const std::uint64_t same = unchanged(inputs);
    for (std::uint64_t open = inputs & ~same & ~decided_; open != 0; open &= open - 1) {
        const std::uint64_t bit = open & (~open + 1);
        for (const std::uint64_t depends : heavyInputs) {
            const std::uint64_t others = depends & ~bit;
            if ((depends & bit) != 0 && unchanged(others) == others) {
                copied_ |= bit;
                break;
            }
        }
        decided_ |= bit;
    }
    return same | (copied_ & inputs);
}

void Executable::execute(std::vector<Tensor>& slots, StateStore* states, const std::stop_token& stop, const Memo* reuse,
                         Comparison* comparison, Memo* keep) const
{
    for (std::size_t index = 0; index < nodes_.size(); ++index) {
        const Node& node = nodes_[index];
        platform::CancellationError::throwIfRequested(stop);
        const bool cacheable = caching_.enabled && comparison != nullptr && node.dependsOn != 0 && (node.dependsOn & kVolatile) == 0;
        // An operation that reads only unchanged inputs gives what it gave last time.
        if (cacheable && reuse != nullptr && !reuse->results[index].empty() && comparison->unchanged(node.dependsOn) == node.dependsOn) {
            for (std::size_t k = 0; k < node.outputs.size(); ++k)
                slots[static_cast<std::size_t>(node.outputs[k])] = reuse->results[index][k];
            if (keep != nullptr) keep->results[index] = reuse->results[index];
            for (const int slot : node.release) slots[static_cast<std::size_t>(slot)] = Tensor();
            testhooks::counters().resultsReused.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        try {
            runNode(node, slots, OpContext::Phase::predict, states);
            // Kept as soon as the next prediction can find all its inputs unchanged, so that
            // reuse starts there (a decoder's cross-attention keys and values, at the first step
            // after a new encoder output, not only at the second).
            if (cacheable && keep != nullptr && comparison->recorded(node.dependsOn, caching_.heavyInputs) == node.dependsOn) {
                for (std::size_t k = 0; k < node.outputs.size(); ++k) {
                    Tensor& t = slots[static_cast<std::size_t>(node.outputs[k])];
                    // Kept results are read again at every prediction (a decoder's cross-attention
                    // keys and values at every token): fp16 ones are kept as half-precision bits,
                    // which halves the memory they take and the bytes each later read moves.
                    if (node.outputTypes[k].dataType == DataType::fp16 && t.hasData() && t.kind() == StorageKind::f32 &&
                        t.halfBits() == nullptr && t.numel() >= kHalfKeptElements) {
                        t = t.toHalves();
                    }
                    // A view of an input (read in place from the caller's array) is copied: the
                    // caller may change that array before the result is reused.
                    bool borrowed = false;
                    for (const Tensor& input : keep->current) borrowed = borrowed || t.sharesStorage(input);
                    keep->results[index].push_back(borrowed ? t.clone() : t);
                }
            }
        } catch (const OpError& e) {
            throw RuntimeError::predictionFailed(programFile_.string() + ":" + std::to_string(node.line) + ": operation '" + node.type +
                                                 "': " + e.what());
        } catch (const std::bad_alloc&) {
            throw RuntimeError::predictionFailed(programFile_.string() + ":" + std::to_string(node.line) + ": operation '" + node.type +
                                                 "': out of memory");
        } catch (const MissingData&) {
            throw RuntimeError::predictionFailed(programFile_.string() + ":" + std::to_string(node.line) + ": operation '" + node.type +
                                                 "' read a value that was never computed");
        }
        for (const int slot : node.release) slots[static_cast<std::size_t>(slot)] = Tensor();
    }
}

std::map<std::string, Tensor> Executable::run(const std::map<std::string, Tensor>& inputs, StateStore* states, std::stop_token stop) const
{
    platform::CancellationError::throwIfRequested(stop);
    openblas::useSingleThreaded();
    wakeWorkers(); // while the inputs are checked and the first, serial operations run
    const BufferPool::Scope scope(pool_.get(), memoryBudget_);
    std::vector<Tensor> slots;
    {
        std::lock_guard lock(spareMutex_);
        slots = std::move(spareSlots_);
        spareSlots_.clear();
    }
    if (slots.size() != initialSlots_.size()) slots = initialSlots_;
    for (std::size_t k = 0; k < inputs_.size(); ++k) {
        const auto& port = inputs_[k];
        const auto it = inputs.find(port.name);
        if (it == inputs.end()) throw RuntimeError::featureType("missing input '" + port.name + "'");
        const Tensor& t = it->second;
        bool ok = t.rank() == port.type.dims.size();
        for (std::size_t d = 0; ok && d < t.rank(); ++d) ok = !port.type.dims[d] || *port.type.dims[d] == t.dim(d);
        if (!ok) {
            throw RuntimeError::featureType("input '" + port.name + "' has shape " + shapeText(t.shape()) + ", the model expects " +
                                            port.type.text());
        }
        if (t.kind() != storageKind(port.type.dataType)) {
            throw RuntimeError::featureType("input '" + port.name + "' has the wrong element type");
        }
        slots[static_cast<std::size_t>(inputSlots_[k])] = t.retyped(port.type.dataType);
    }
    if (!states_.empty() && states == nullptr) throw RuntimeError::featureType("this model has states and needs a state object");
    if (!caching_.enabled) {
        execute(slots, states, stop);
    } else {
        std::shared_ptr<const Memo> previous;
        {
            std::lock_guard lock(memoMutex_);
            previous = memo_;
        }
        auto next = std::make_shared<Memo>();
        next->results.resize(nodes_.size());
        for (const int slot : inputSlots_) next->current.push_back(slots[static_cast<std::size_t>(slot)]);
        // Inputs equal to those of the previous prediction (same shape and elements).
        Comparison comparison(previous.get(), next->current);
        execute(slots, states, stop, previous.get(), &comparison, next.get());
        const std::uint64_t all = (std::uint64_t{1} << inputs_.size()) - 1;
        const std::uint64_t unchanged = comparison.unchanged(all);
        // A changed input is copied for the next comparison only when that comparison can pay
        // off (see Comparison::recorded): a decoder's encoder output, but not its key/value
        // caches, which are read only together with this step's token.
        const std::uint64_t recorded = comparison.recorded(all, caching_.heavyInputs);
        const std::vector<Tensor> inputTensors = std::move(next->current);
        next->current.clear();
        for (std::size_t k = 0; k < inputs_.size(); ++k) {
            const std::uint64_t bit = std::uint64_t{1} << k;
            next->inputs.push_back((unchanged & bit) != 0  ? previous->inputs[k]
                                   : (recorded & bit) == 0 ? Tensor()
                                                           : inputTensors[k].clone());
        }
        std::lock_guard lock(memoMutex_);
        memo_ = std::move(next);
    }
    std::map<std::string, Tensor> out;
    for (std::size_t k = 0; k < outputs_.size(); ++k) out[outputs_[k].name] = slots[static_cast<std::size_t>(outputSlots_[k])];
    for (const int slot : variableSlots_) slots[static_cast<std::size_t>(slot)] = Tensor();
    std::lock_guard lock(spareMutex_);
    spareSlots_ = std::move(slots);
    return out;
}

} // namespace platform::coreml::runtime
