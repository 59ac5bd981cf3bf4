#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <vector>

namespace kestrow {

// The list cut into consecutive pieces of `size` elements; only the last piece
// may be shorter. A size below 1 gives no pieces.
template <typename T>
[[nodiscard]] std::vector<std::vector<T>> batched(const std::vector<T>& elements, int size)
{
    std::vector<std::vector<T>> batches;
    if (size < 1) {
        return batches;
    }
    const auto step = static_cast<std::size_t>(size);
    batches.reserve((elements.size() + step - 1) / step);
    for (std::size_t start = 0; start < elements.size(); start += step) {
        const std::size_t end = std::min(start + step, elements.size());
        batches.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(start), elements.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

// The first occurrence of each value, in the order of first occurrences.
template <typename T>
[[nodiscard]] std::vector<T> orderedSet(const std::vector<T>& elements)
{
    std::unordered_set<T> seen;
    std::vector<T> result;
    for (const T& element : elements) {
        if (seen.insert(element).second) {
            result.push_back(element);
        }
    }
    return result;
}

} // namespace kestrow
