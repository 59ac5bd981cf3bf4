#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestrow {

// x rounded to `decimals` places, halves away from zero, all in single
// precision: rounded(0.125f, 2) == 0.13f.
[[nodiscard]] float rounded(float value, int decimals) noexcept;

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
        batches.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(start),
                             elements.begin() + static_cast<std::ptrdiff_t>(end));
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

// The longest start of the text that ends at a natural cut and still encodes
// to at least minTokenCount tokens: first the last sentence end (. ! ? or a
// line feed), then the last clause mark (, ; : - –), then the text before the
// last blank; each candidate is trimmed of whitespace. Absent when none
// qualifies.
[[nodiscard]] std::optional<std::string>
lastNaturalBoundary(std::string_view text, int minTokenCount,
                    const std::function<std::vector<int>(const std::string&)>& encode);

// Removes `character` (one user-perceived character, UTF-8) from the end of the
// text while it is the last character, at most `upto` times.
[[nodiscard]] std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto);

// The texts that the shell pattern matches (fnmatch without flags: "*" also
// matches "/", and a leading "." needs no explicit match), in their order.
[[nodiscard]] std::vector<std::string> matching(const std::vector<std::string>& texts, const std::string& glob);

namespace FileManager {

// Expands a leading "~" or "~user", keeps a path that then starts with "/",
// and otherwise appends it to the current directory.
[[nodiscard]] std::string resolveAbsolutePath(std::string_view path);

} // namespace FileManager

// Machine details. The named values of the macOS kernel are read from their
// Linux counterparts; a value without one is the empty text.
namespace ProcessInfo {

// "machdep.cpu.brand_string", "machdep.cpu.core_count",
// "machdep.cpu.thread_count", "machdep.cpu.vendor", "machdep.cpu.family" and
// "hw.model" come from /proc/cpuinfo, sysconf and
// /sys/devices/virtual/dmi/id; any other dotted name is looked up under
// /proc/sys ("kernel.ostype" -> /proc/sys/kernel/ostype). Unknown: "".
[[nodiscard]] std::string stringFromSysctl(std::string_view name);

// Each computed once, on first use.
[[nodiscard]] const std::string& processor();
[[nodiscard]] const std::string& cores();
[[nodiscard]] const std::string& threads();
[[nodiscard]] const std::string& vendor();
[[nodiscard]] const std::string& family();
[[nodiscard]] const std::string& hwModel();

} // namespace ProcessInfo

namespace detail {

// The value of the first "key : value" line of a /proc/cpuinfo text with
// exactly that key, trimmed; "" when there is none.
[[nodiscard]] std::string cpuinfoValue(std::string_view cpuinfo, std::string_view key);

// Physical cores of a /proc/cpuinfo text: distinct (physical id, core id)
// pairs; 0 when the text carries no topology.
[[nodiscard]] int physicalCoreCount(std::string_view cpuinfo);

} // namespace detail

} // namespace kestrow
