#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocalith {

// The moves of a time warping, one per cell of a (rows x columns) table in
// row-major order: 0 diagonal, 1 up, 2 left, -1 none. One flat block so the
// warping allocates once per matrix, not per row or cell.
struct TraceMatrix {
    enum Move : std::int8_t { none = -1, diagonal = 0, up = 1, left = 2 };

    // Every cell `none`; negative sizes count as 0.
    TraceMatrix(std::int64_t rows, std::int64_t columns);

    [[nodiscard]] std::int64_t rows() const noexcept { return rows_; }
    [[nodiscard]] std::int64_t columns() const noexcept { return columns_; }

    // Cells outside the table read as `none`.
    [[nodiscard]] std::int8_t at(std::int64_t row, std::int64_t column) const noexcept;
    // Row `row`, `columns()` cells; the caller keeps row within 0 ..< rows().
    [[nodiscard]] std::int8_t* row(std::int64_t row) noexcept { return moves_.data() + static_cast<std::size_t>(row * columns_); }

private:
    std::int64_t rows_;
    std::int64_t columns_;
    std::vector<std::int8_t> moves_;
};

} // namespace vocalith
