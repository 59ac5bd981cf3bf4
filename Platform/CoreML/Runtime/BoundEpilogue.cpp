/*
 * Runs the finishing steps of an operation, such as scaling, additions, softmax and rounding, in
 * place on its float result. The constructor works out once how each addend maps onto the result.
 * After that apply() can finish any block given its position in the result, cutting it into pieces
 * that go through all the steps in turn. Kernels call it on blocks they have just computed, while
 * applyToAll() spreads a complete result over threads.
 */
#include "Platform/CoreML/Runtime/BoundEpilogue.hpp"

#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform::coreml::runtime {

// Keeps pointers to the epilogue and to the addends' values, so both must outlive this object.
// With alphaApplied a leading scale step is skipped, since the caller has already multiplied by
// it. A scalar result counts as one column.
BoundEpilogue::BoundEpilogue(const Epilogue& epilogue, const Tensor& result, std::span<const Tensor* const> addends, bool alphaApplied)
    : epilogue_(&epilogue),
      first_(alphaApplied && !epilogue.steps.empty() && epilogue.steps[0].kind == Epilogue::Kind::scale ? 1 : 0),
      columns_(result.rank() == 0 ? 1 : result.shape().back())
{
    if (addends.size() > addends_.size()) throw std::logic_error("BoundEpilogue: too many additions");
    constexpr std::int64_t kPieceElements = 4096;
    // A piece must hold whole rows when a softmax is among the steps. Rows of 1000 give pieces of
    // 4000 elements, and a row of 5000 is a piece by itself.
    piece_ =
        has(Epilogue::Kind::softmax) && columns_ > 0 ? columns_ * std::max<std::int64_t>(1, kPieceElements / columns_) : kPieceElements;
    const Shape& shape = result.shape();
    for (std::size_t k = 0; k < addends.size(); ++k) {
        const Tensor& value = *addends[k];
        Addend& addend = addends_[k];
        addend.values = value.numel() > 0 ? value.f() : nullptr;
        if (value.shape() == shape) {
            addend.layout = Addend::Layout::sameShape;
            continue;
        }
        // Equal element count and last dimension mean that the other dimensions are 1, so the same
        // row is added to every row of the result.
        if (value.rank() >= 1 && value.numel() == columns_ && value.shape().back() == columns_) {
            addend.layout = Addend::Layout::oneRow;
            continue;
        }
        addend.layout = Addend::Layout::broadcast;
        const Shape strides = kernels::broadcastStrides(value.shape(), shape);
        addend.leading.assign(shape.begin(), shape.end() - 1);
        addend.strides.assign(strides.begin(), strides.end() - 1);
        // The last stride is kept apart: it steps along a row, while the leading strides locate
        // the row's start. A stride of 0 repeats one value across the row.
        addend.inner = strides.back();
    }
}

bool BoundEpilogue::has(Epilogue::Kind kind) const noexcept
{
    return std::any_of(epilogue_->steps.begin() + static_cast<std::ptrdiff_t>(first_), epilogue_->steps.end(),
                       [kind](const Epilogue::Step& step) { return step.kind == kind; });
}

void BoundEpilogue::Addend::addTo(float* block, std::int64_t first, std::int64_t count, std::int64_t columns) const noexcept
{
    if (layout == Layout::sameShape) {
        const float* from = values + first;
        for (std::int64_t i = 0; i < count; ++i) block[i] += from[i];
        return;
    }
    if (layout == Layout::oneRow) {
        for (std::int64_t i = 0; i < count;) {
            // A block may begin or end inside a row. With 8 columns, first = 6 and count = 10, the
            // loop adds columns 6 and 7, then a full row from column 0.
            const std::int64_t column = (first + i) % columns;
            const std::int64_t length = std::min(count - i, columns - column);
            for (std::int64_t j = 0; j < length; ++j) block[i + j] += values[column + j];
            i += length;
        }
        return;
    }
    // Row by row: where the row's addend starts, then along the row.
    const Shape* rowStrides[] = {&strides};
    for (std::int64_t i = 0; i < count;) {
        const std::int64_t at = first + i;
        const std::int64_t column = at % columns;
        const std::int64_t length = std::min(count - i, columns - column);
        std::int64_t offset = 0;
        kernels::broadcastOffsets(leading, at / columns, rowStrides, std::span(&offset, 1));
        offset += column * inner;
        float* out = block + i;
        for (std::int64_t j = 0; j < length; ++j) out[j] += values[offset + j * inner];
        i += length;
    }
}

// If the steps include a softmax, first must be the start of a row and count a whole number of
// rows.
void BoundEpilogue::apply(float* block, std::int64_t first, std::int64_t count) const noexcept
{
    for (std::int64_t done = 0; done < count; done += piece_) applySteps(block + done, first + done, std::min(piece_, count - done));
}

void BoundEpilogue::applySteps(float* block, std::int64_t first, std::int64_t count) const noexcept
{
    // The nth add step takes the nth addend, so steps and addends must be in the same order.
    // Skipping the leading step does not disturb this, as it is a scale.
    std::size_t addition = 0;
    for (std::size_t s = first_; s < epilogue_->steps.size(); ++s) {
        const Epilogue::Step& step = epilogue_->steps[s];
        switch (step.kind) {
        case Epilogue::Kind::roundToHalf: vectormath::roundToHalf(block, count); break;
        case Epilogue::Kind::scale:
            for (std::int64_t i = 0; i < count; ++i) block[i] *= step.factor;
            break;
        case Epilogue::Kind::add: addends_[addition++].addTo(block, first, count, columns_); break;
        case Epilogue::Kind::softmax:
            // The test on columns_ also keeps r from standing still when rows are empty.
            for (std::int64_t r = 0; columns_ > 0 && r < count; r += columns_) kernels::softmaxRow(block + r, block + r, columns_);
            break;
        case Epilogue::Kind::gelu: vectormath::geluExact(block, block, count); break;
        }
    }
}

void BoundEpilogue::applyToAll(float* values, std::int64_t count) const
{
    if (empty() || count <= 0) return;
    if (has(Epilogue::Kind::softmax)) {
        // Whole rows, in small pieces: a row's exponentials cost far more than its bytes.
        if (columns_ == 0) return;
        // Work is divided by rows, so no thread boundary cuts through a softmax.
        parallelFor(count / columns_, std::max<std::int64_t>(1, 4096 / columns_), [&](std::int64_t begin, std::int64_t end) {
            apply(values + begin * columns_, begin * columns_, (end - begin) * columns_);
        });
        return;
    }
    // Without a softmax the steps treat elements independently, so cuts may fall anywhere.
    parallelFor(count, 4 * kernels::kElementGrain,
                [&](std::int64_t begin, std::int64_t end) { apply(values + begin, begin, end - begin); });
}

} // namespace platform::coreml::runtime
