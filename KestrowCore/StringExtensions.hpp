#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The longest start of the text that ends at a natural cut and still encodes
// to at least minTokenCount tokens: first the last sentence end (. ! ? or a
// line feed), then the last clause mark (, ; : - –), then the text before the
// last blank; each candidate is trimmed of whitespace. Absent when none
// qualifies.
[[nodiscard]] std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount,
                                                             const std::function<std::vector<int>(const std::string&)>& encode);

// Removes `character` (one user-perceived character, UTF-8) from the end of the
// text while it is the last character, at most `upto` times.
[[nodiscard]] std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto);

// The texts that the shell pattern matches (fnmatch without flags: "*" also
// matches "/", and a leading "." needs no explicit match), in their order.
[[nodiscard]] std::vector<std::string> matching(const std::vector<std::string>& texts, const std::string& glob);

} // namespace kestrow
