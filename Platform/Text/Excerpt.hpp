#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// Values from a file as error messages quote them: their start only, so that a
// message stays short whatever the file holds (a 64 MB text quoted whole made
// every copy of the message cost as much).
namespace platform::Excerpt {

// Bytes quoted in full; a longer value is cut on a whole UTF-8 character at
// most this far in.
inline constexpr std::size_t maximumLength = 64;

// The longest start of `text` of at most `bytes` bytes that ends on a whole
// UTF-8 character: the one way a text is cut to a byte limit.
[[nodiscard]] std::string_view head(std::string_view text, std::size_t bytes) noexcept;

// `text` itself when short; else its start, "…" and its length:
// "abc… (67108864 bytes)".
[[nodiscard]] std::string of(std::string_view text);

// The same in double quotes, the length outside them: "\"abc…\" (67108864 bytes)".
[[nodiscard]] std::string quoted(std::string_view text);

// The JSON text of `value`, bounded as `of`; the whole text is never built.
[[nodiscard]] std::string ofJSON(const nlohmann::json& value);

} // namespace platform::Excerpt
