/*
 * Stores time-warping moves in one flat block and answers bounds-checked reads, mapping a cell to
 * row * columns + column.
 */
#include "Vocalith/TraceMatrix.hpp"

#include <algorithm>

namespace vocalith {

TraceMatrix::TraceMatrix(std::int64_t rows, std::int64_t columns)
    : rows_(std::max<std::int64_t>(rows, 0)),
      columns_(std::max<std::int64_t>(columns, 0)),
      moves_(static_cast<std::size_t>(rows_ * columns_), none)
{
}

std::int8_t TraceMatrix::at(std::int64_t row, std::int64_t column) const noexcept
{
    if (row < 0 || column < 0 || row >= rows_ || column >= columns_) return none;
    // In a table of 4 columns, row 2, column 1 is element 9.
    return moves_[static_cast<std::size_t>(row * columns_ + column)];
}

} // namespace vocalith
